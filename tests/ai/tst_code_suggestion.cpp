// Code suggestion: the prompt, reading the model's answer, name matching, and the
// whole request against the loopback Ollama stand-in.

#include "OllamaTestServer.h"
#include "RunBlocking.h"

#include <kavrin/ai/OllamaCodeSuggestionProvider.h>

#include <QTest>

using namespace kavrin;
using namespace kavrin::testing;
using namespace std::chrono_literals;

namespace {

// Builds a code with fresh random ids for itself and its project, a fixed colour and equal created
// and updated times. Only the name and definition vary between calls, so tests that compare by id
// can tell codes apart even when their names normalize to the same text.
Code makeCode(const QString& name, const QString& definition = QString())
{
    Code code;
    code.id = QUuid::createUuid();
    code.projectId = QUuid::createUuid();
    code.name = name;
    code.colorHex = QStringLiteral("#4C7CF0");
    code.definition = definition;
    code.createdAt = QDateTime::currentDateTimeUtc();
    code.updatedAt = code.createdAt;
    return code;
}

// Makes one code per name, in the given order, so a data row's index into the name list is also
// the index into the returned list. Each definition is "About " followed by the name, so no
// definition is empty.
QList<Code> makeCodes(const QStringList& names)
{
    QList<Code> codes;
    for (const QString& name : names)
        codes.append(makeCode(name, QStringLiteral("About ") + name));
    return codes;
}

} // namespace

// Checks the code suggestion provider in two layers. The pure functions (prompt text, name
// normalization, answer resolution) are called directly. Whole suggestCode calls run to completion
// through runBlocking against an OllamaTestServer listening on loopback.
class CodeSuggestionTest : public QObject {
    Q_OBJECT

private slots:
    void promptIsExact();
    void normalizeCodeName_data();
    void normalizeCodeName();
    void resolveSuggestion_data();
    void resolveSuggestion();

    void suggestCodeAsksTheServer();
    void suggestCodeFromRealServerBehaviour_data();
    void suggestCodeFromRealServerBehaviour();
    void suggestCodeWithoutCodesSendsNothing();
    void suggestCodeOutcomes_data();
    void suggestCodeOutcomes();
    void providerDefaults();
};

// The codebook holds an empty definition, plus quotes and line breaks in names and definitions.
// The segment holds quotes, non-ASCII text and a line break. The expected text shows that
// buildPrompt inserts all of them verbatim, with no escaping. Each code becomes one bullet line in
// codebook order, and the segment is wrapped in one outer pair of straight quotes.
void CodeSuggestionTest::promptIsExact()
{
    const QList<Code> codes{makeCode(QStringLiteral("Pain point"), QStringLiteral("A frustration the user names.")),
                            makeCode(QStringLiteral("Say \"no\""), QString()),
                            makeCode(QStringLiteral("Two\nlines"), QStringLiteral("Def with \"quotes\"\nand a break"))};
    const QString segment = QString::fromUtf8("She said \"it's slow\" \xE2\x80\x94 again.\nTwice.");
    // The code with an empty definition still gets its colon and trailing space. The two-line name
    // and definition carry on the same bullet across the break. A change to trimming or escaping
    // in buildPrompt breaks this comparison.
    const QString expected = QString::fromUtf8(
        "You are assisting qualitative data analysis. Below is a codebook (a list of codes with definitions) and a "
        "segment of interview transcript text.\n"
        "\n"
        "Your task: choose the SINGLE code name from the codebook that best fits the transcript segment. You MUST "
        "copy the code name EXACTLY as written in the list below (character for character), or return null if none "
        "of the codes genuinely fit.\n"
        "\n"
        "Codebook:\n"
        "- \"Pain point\": A frustration the user names.\n"
        "- \"Say \"no\"\": \n"
        "- \"Two\nlines\": Def with \"quotes\"\nand a break\n"
        "\n"
        "Transcript segment:\n"
        "\"She said \"it's slow\" \xE2\x80\x94 again.\nTwice.\"\n"
        "\n"
        "Respond with ONLY a JSON object of this exact shape, no other text:\n"
        "{\"code\": \"<exact code name from the list above, or null>\", \"confidence\": <float between 0.0 and 1.0>, "
        "\"rationale\": \"<one short sentence>\"}");
    QCOMPARE(OllamaCodeSuggestionProvider::buildPrompt(segment, codes), expected);
}

// The rows define the normalization. Outer whitespace is trimmed, and inner runs of whitespace,
// including a no-break space, fold to one space. Text is lower-cased by locale-independent Unicode
// rules. At most one matching outer quote pair of each kind is removed, the double pair first and
// then the single pair.
void CodeSuggestionTest::normalizeCodeName_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << "Pain point"
                           << "pain point";
    QTest::newRow("outer whitespace and line breaks") << " \t\nPain Point \r\n"
                                                      << "pain point";
    QTest::newRow("inner whitespace folded") << "pain   \t point\n\nnow"
                                             << "pain point now";
    QTest::newRow("no-break space is whitespace") << QString::fromUtf8("pain\xC2\xA0point") << "pain point";
    QTest::newRow("straight double quotes") << "\" Pain point \""
                                            << "pain point";
    QTest::newRow("curly double quotes") << QString::fromUtf8("\xE2\x80\x9CPain point\xE2\x80\x9D") << "pain point";
    QTest::newRow("curly single quotes") << QString::fromUtf8("\xE2\x80\x98PAIN POINT\xE2\x80\x99") << "pain point";
    QTest::newRow("straight single quotes") << "'Pain point'"
                                            << "pain point";
    // A reversed curly pair is not a matching pair, so it stays and only the letters are
    // lower-cased. The same holds for a straight double quote closed by a straight single quote.
    QTest::newRow("curly pair reversed stays")
        << QString::fromUtf8("\xE2\x80\x9DPain\xE2\x80\x9C") << QString::fromUtf8("\xE2\x80\x9Dpain\xE2\x80\x9C");
    QTest::newRow("mismatched quotes stay") << "\"Pain point'"
                                            << "\"pain point'";
    // Stripping runs double pair first, then single pair. Here the double pair comes off, which
    // exposes the single pair inside it. In the next row the single pair is outside: the double
    // check finds no double pair at the ends, the single pair comes off, and the curly doubles
    // stay.
    QTest::newRow("each pair once, in order: double then single")
        << QString::fromUtf8("\xE2\x80\x9C'Pain point'\xE2\x80\x9D") << "pain point";
    QTest::newRow("single before double is not undone") << QString::fromUtf8("'\xE2\x80\x9CPain point\xE2\x80\x9D'")
                                                        << QString::fromUtf8("\xE2\x80\x9Cpain point\xE2\x80\x9D");
    // Only one layer of each kind is removed. Two straight double quotes on each side lose one
    // each, leaving one pair around the lower-cased word.
    QTest::newRow("same pair only once") << "\"\"Pain\"\""
                                         << "\"pain\"";
    // A lone quote is a single character, which cannot be both the opening and the closing quote,
    // so it is kept. Two quotes with nothing between them strip to the empty string.
    QTest::newRow("lone quote is one character") << "\""
                                                 << "\"";
    QTest::newRow("empty quotes") << "\"\""
                                  << "";
    // As the row name says, a quote followed by a combining mark counts as a different character,
    // so this pair is not stripped. Only the letters change case.
    QTest::newRow("quote with combining mark is another character")
        << QString::fromUtf8("\"\xCC\x81Pain\"") << QString::fromUtf8("\"\xCC\x81pain\"");
    // Letters outside ASCII are lower-cased too. This is what lets an answer written in capitals
    // match an accented codebook name in resolveSuggestion.
    QTest::newRow("Unicode lower case") << QString::fromUtf8("\xC3\x89T\xC3\x89 \xCE\xA3\xCE\x91\xCE\xA3")
                                        << QString::fromUtf8("\xC3\xA9t\xC3\xA9 \xCF\x83\xCE\xB1\xCF\x83");
    QTest::newRow("dotted capital I, not Turkish rules")
        << QString::fromUtf8("\xC4\xB0stanbul I") << QString::fromUtf8("i\xCC\x87stanbul i");
    // Whitespace-only input trims to the empty string, and resolveSuggestion treats that as
    // matching no code.
    QTest::newRow("only whitespace") << " \n\t "
                                     << "";
}

void CodeSuggestionTest::normalizeCodeName()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    // The namespace qualifier is needed: inside this slot, an unqualified normalizeCodeName would
    // find the member slot of the same name instead of the free function.
    QCOMPARE(kavrin::normalizeCodeName(input), expected);
}

// The rows show what a suggestion needs. The code must be a string that normalizes to exactly one
// codebook name. The confidence must be a JSON number, and it is clamped to the range 0 to 1. The
// rationale must be a string, and it is returned as given. Any missing or mistyped field gives no
// suggestion at all.
void CodeSuggestionTest::resolveSuggestion_data()
{
    QTest::addColumn<QStringList>("codebook");
    QTest::addColumn<QString>("answer");
    // When this column is -1, the confidence and rationale columns are filled with 0.0 and an
    // empty string and are never compared.
    QTest::addColumn<int>("expectedIndex"); // -1: no suggestion
    QTest::addColumn<double>("expectedConfidence");
    QTest::addColumn<QString>("expectedRationale");

    const QStringList book{"Pain point", "Workaround", QString::fromUtf8("\xC3\x89t\xC3\xA9")};
    // Builds an answer object from raw JSON fragments, so callers pass strings already quoted, or
    // bare literals such as null, true or a list. The defaults give confidence 0.8 and rationale
    // "Because.".
    auto answer = [](const QString& code, const QString& confidence = "0.8", const QString& rationale = "\"Because.\"") {
        return QStringLiteral("{\"code\": %1, \"confidence\": %2, \"rationale\": %3}").arg(code, confidence, rationale);
    };

    QTest::newRow("exact name") << book << answer("\"Workaround\"") << 1 << 0.8 << "Because.";
    QTest::newRow("different case") << book << answer("\"PAIN POINT\"") << 0 << 0.8 << "Because.";
    QTest::newRow("inner spaces") << book << answer("\"pain     point\"") << 0 << 0.8 << "Because.";
    QTest::newRow("straight quotes inside the string") << book << answer("\"\\\"Pain point\\\"\"") << 0 << 0.8 << "Because.";
    QTest::newRow("curly single quotes") << book << answer(QString::fromUtf8("\"\xE2\x80\x98PAIN POINT\xE2\x80\x99\"")) << 0
                                         << 0.8 << "Because.";
    QTest::newRow("accented capitals") << book << answer(QString::fromUtf8("\"\xC3\x89T\xC3\x89\"")) << 2 << 0.8 << "Because.";
    // Out-of-range values are clamped: 1.7 becomes 1.0 and -0.2 becomes 0.0. In the rows below,
    // 1e308 also becomes 1.0, and an exact 0 still yields a suggestion, so zero is not treated as
    // missing.
    QTest::newRow("confidence above 1") << book << answer("\"Workaround\"", "1.7") << 1 << 1.0 << "Because.";
    QTest::newRow("confidence below 0") << book << answer("\"Workaround\"", "-0.2") << 1 << 0.0 << "Because.";
    QTest::newRow("confidence 0 still counts") << book << answer("\"Workaround\"", "0") << 1 << 0.0 << "Because.";
    QTest::newRow("integer confidence") << book << answer("\"Workaround\"", "1") << 1 << 1.0 << "Because.";
    QTest::newRow("huge confidence") << book << answer("\"Workaround\"", "1e308") << 1 << 1.0 << "Because.";
    // The rationale is not trimmed. The JSON value with two leading spaces and an escaped line
    // break comes back with both.
    QTest::newRow("rationale as given") << book << answer("\"Workaround\"", "0.5", "\"  spaced\\n\"") << 1 << 0.5
                                        << "  spaced\n";
    QTest::newRow("extra keys ignored") << book
                                        << QStringLiteral(
                                               R"({"code":"Workaround","confidence":0.5,"rationale":"r","extra":[1,{}]})")
                                        << 1 << 0.5 << "r";

    QTest::newRow("null code") << book << answer("null") << -1 << 0.0 << "";
    QTest::newRow("no code key") << book << QStringLiteral(R"({"confidence":0.5,"rationale":"r"})") << -1 << 0.0 << "";
    // "Pain" normalizes to "pain", which equals no codebook name in full, so matching is by whole
    // name and not by prefix.
    QTest::newRow("unknown code") << book << answer("\"Pain\"") << -1 << 0.0 << "";
    QTest::newRow("empty code") << book << answer("\"  \"") << -1 << 0.0 << "";
    QTest::newRow("code of wrong type") << book << answer("3") << -1 << 0.0 << "";
    QTest::newRow("code as list") << book << answer("[\"Workaround\"]") << -1 << 0.0 << "";
    // The confidence has to be a JSON number. The string "0.9" and the literal true are rejected
    // rather than converted.
    QTest::newRow("no confidence") << book << QStringLiteral(R"({"code":"Workaround","rationale":"r"})") << -1 << 0.0 << "";
    QTest::newRow("confidence as text") << book << answer("\"Workaround\"", "\"0.9\"") << -1 << 0.0 << "";
    QTest::newRow("confidence as boolean") << book << answer("\"Workaround\"", "true") << -1 << 0.0 << "";
    QTest::newRow("no rationale") << book << QStringLiteral(R"({"code":"Workaround","confidence":0.5})") << -1 << 0.0 << "";
    QTest::newRow("rationale null") << book << answer("\"Workaround\"", "0.5", "null") << -1 << 0.0 << "";
    QTest::newRow("not JSON") << book << QStringLiteral("Workaround") << -1 << 0.0 << "";
    // Reasoning models write their thoughts first; small models like a Markdown fence.
    const QString bare = QStringLiteral(R"({"code":"Workaround","confidence":0.5,"rationale":"r"})");
    // Two wrappers are accepted. One is a closed think block at the very start. The other is a
    // fence, with or without a language tag and possibly after leading whitespace, that spans the
    // rest of the text. An unclosed block or fence, or prose before either one, gives no
    // suggestion.
    QTest::newRow("JSON in a Markdown fence") << book << "```json\n" + bare + "\n```" << 1 << 0.5 << "r";
    QTest::newRow("fence without a language") << book << "  ```\n" + bare + "\n```\n" << 1 << 0.5 << "r";
    // The braces inside the think block are not read as the answer; only the text after the
    // closing tag is parsed.
    QTest::newRow("after a think block") << book << "<think>\nThe user wants {json}.\n</think>\n\n" + bare << 1 << 0.5 << "r";
    QTest::newRow("think block, then a fence") << book << "<think>hm</think>```json\n" + bare + "```" << 1 << 0.5 << "r";
    QTest::newRow("think block never closed") << book << "<think>" + bare << -1 << 0.0 << "";
    QTest::newRow("think block not at the start") << book << "Sure. <think>x</think>" + bare << -1 << 0.0 << "";
    QTest::newRow("fence never closed") << book << "```json\n" + bare << -1 << 0.0 << "";
    QTest::newRow("prose around a fence") << book << "Here it is:\n```json\n" + bare + "\n```" << -1 << 0.0 << "";
    // A top-level array holding a valid object is rejected, so the answer must be a single JSON
    // object.
    QTest::newRow("array") << book << QStringLiteral(R"([{"code":"Workaround","confidence":0.5,"rationale":"r"}])") << -1
                           << 0.0 << "";
    QTest::newRow("empty text") << book << QString() << -1 << 0.0 << "";
    // "Pain point" and "pain  Point" both normalize to "pain point", so an answer naming either
    // one is ambiguous. It gives no suggestion rather than picking the first match.
    QTest::newRow("ambiguous codebook") << QStringList{"Pain point", "pain  Point", "Workaround"} << answer("\"Pain point\"")
                                        << -1 << 0.0 << "";
    // Ambiguity is judged only for the name the model answered: "workaround" still resolves to the
    // single code at index 2.
    QTest::newRow("ambiguity elsewhere does not matter")
        << QStringList{"Pain point", "pain  Point", "Workaround"} << answer("\"workaround\"") << 2 << 0.8 << "Because.";
    // With an empty codebook no name can match, so even a well-formed answer gives nothing.
    QTest::newRow("empty codebook") << QStringList{} << answer("\"Workaround\"") << -1 << 0.0 << "";
}

void CodeSuggestionTest::resolveSuggestion()
{
    QFETCH(QStringList, codebook);
    QFETCH(QString, answer);
    QFETCH(int, expectedIndex);
    QFETCH(double, expectedConfidence);
    QFETCH(QString, expectedRationale);

    const QList<Code> codes = makeCodes(codebook);
    // The result is checked by the codeId field. Because makeCodes gives each code a fresh id,
    // this also shows which of two similar names was picked.
    const auto suggestion = OllamaCodeSuggestionProvider::resolveSuggestion(answer, codes);
    QCOMPARE(suggestion.has_value(), expectedIndex >= 0);
    if (!suggestion)
        return;
    QCOMPARE(suggestion->codeId, codes.at(expectedIndex).id);
    QCOMPARE(suggestion->confidence, expectedConfidence);
    QCOMPARE(suggestion->rationale, expectedRationale);
}

// The lower-case answer "workaround" resolves to the second code's id. The confidence 0.875 passes
// through unchanged, being inside the 0 to 1 range.
void CodeSuggestionTest::suggestCodeAsksTheServer()
{
    OllamaTestServer server;
    server.setInstalledModels({"llama3:8b", "qwen2.5:7b"});
    server.setModelAnswer(QStringLiteral(R"({"code": "workaround", "confidence": 0.875, "rationale": "They patch it."})"));
    const QList<Code> codes = makeCodes({"Pain point", "Workaround"});
    const QString text = QStringLiteral("We just export to Excel and fix it there.");

    const OllamaCodeSuggestionProvider provider(QStringLiteral("qwen2.5:7b"), server.baseUrl());
    const auto suggestion = runBlocking(provider.suggestCode(text, codes));
    QCOMPARE(suggestion, std::optional(CodeSuggestion{codes.at(1).id, 0.875, QStringLiteral("They patch it.")}));

    // The model is loaded first (a request with no prompt), then asked.
    QCOMPARE(server.requests().size(), 2);
    // The first body must equal OllamaClient::loadRequestBody byte for byte. The second must name
    // the same model and carry exactly the prompt that buildPrompt makes for this text and
    // codebook.
    QCOMPARE(server.requests().at(0).body, OllamaClient::loadRequestBody(QStringLiteral("qwen2.5:7b")));
    const QJsonObject body = server.requests().at(1).jsonBody();
    QCOMPARE(body.value("model").toString(), QStringLiteral("qwen2.5:7b"));
    QCOMPARE(body.value("prompt").toString(), OllamaCodeSuggestionProvider::buildPrompt(text, codes));
}

// Each row makes the server behave in a way the provider has to get through to reach the same good
// answer. The rows cover a model the server treats as thinking, a 1500 ms load against the 500 ms
// prompt deadline, and an answer wrapped in a think block and a Markdown fence.
void CodeSuggestionTest::suggestCodeFromRealServerBehaviour_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QStringList>("thinkingModels");
    QTest::addColumn<int>("loadDelayMs");
    QTest::addColumn<QString>("answer");

    const QString good = QStringLiteral(R"({"code": "Pain point", "confidence": 0.9, "rationale": "Names a frustration."})");
    QTest::newRow("thinking model") << "qwen3:8b" << QStringList{"qwen3:8b"} << 0 << good;
    QTest::newRow("cold load longer than the prompt's deadline") << "qwen2.5:1.5b" << QStringList() << 1500 << good;
    QTest::newRow("think block and fence around the answer")
        << "qwen2.5:1.5b" << QStringList() << 0 << "<think>\nPain point fits.\n</think>\n```json\n" + good + "\n```";
}

void CodeSuggestionTest::suggestCodeFromRealServerBehaviour()
{
    // Each case gave "no suggestion" or a time-out on every try before.
    QFETCH(QString, model);
    QFETCH(QStringList, thinkingModels);
    QFETCH(int, loadDelayMs);
    QFETCH(QString, answer);

    OllamaTestServer server;
    server.setInstalledModels({model});
    server.setThinkingModels(thinkingModels);
    server.setLoadDelay(loadDelayMs);
    server.setModelAnswer(answer);
    const QList<Code> codes = makeCodes({"Pain point", "Workaround"});
    // The row name for the 1500 ms load calls 500 ms the prompt's deadline, so the load has to
    // finish under the separate, longer 30 s deadline.
    const OllamaCodeSuggestionProvider provider(model, server.baseUrl(), 500ms, 30s);
    // The callback passed to suggestCode sets this flag, and the test requires that it was called.
    bool loaded = false;
    const auto suggestion = runBlocking(
        provider.suggestCode(QStringLiteral("It keeps crashing."), codes, {}, [&loaded] { loaded = true; }));
    QCOMPARE(suggestion, std::optional(CodeSuggestion{codes.at(0).id, 0.9, QStringLiteral("Names a frustration.")}));
    QVERIFY(loaded);
    // Exactly one load completes, recorded as model@context size with
    // OllamaClient::kContextTokens. This shows the prompt that followed did not load the model a
    // second time.
    QCOMPARE(server.completedLoads(), QStringList{model + "@" + QString::number(OllamaClient::kContextTokens)});
}

// With an empty codebook, suggestCode returns no suggestion without making any HTTP request, not
// even the model load.
void CodeSuggestionTest::suggestCodeWithoutCodesSendsNothing()
{
    OllamaTestServer server;
    server.setInstalledModels({"qwen2.5:1.5b"});
    const OllamaCodeSuggestionProvider provider(QStringLiteral("qwen2.5:1.5b"), server.baseUrl());
    QCOMPARE(runBlocking(provider.suggestCode(QStringLiteral("text"), {})), std::optional<CodeSuggestion>());
    QVERIFY(server.requests().isEmpty());
}

// A null code, a prose answer and a null response field each end as no suggestion rather than an
// error. A missing model surfaces the server's 404 reason inside the invalid-response message. A
// silent server gives the timed-out message.
void CodeSuggestionTest::suggestCodeOutcomes_data()
{
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<int>("misbehaviour");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("expected"); // "suggestion", "none", or the error message

    using M = OllamaTestServer::Misbehaviour;
    const QStringList installed{"qwen2.5:1.5b"};
    const QString good = QStringLiteral(R"({"code": "Pain point", "confidence": 0.9, "rationale": "r"})");
    QTest::newRow("suggestion") << installed << int(M::none) << good << "suggestion";
    QTest::newRow("model says null") << installed << int(M::none)
                                     << QStringLiteral(R"({"code": null, "confidence": 0.2, "rationale": "r"})") << "none";
    QTest::newRow("model says prose") << installed << int(M::none) << QStringLiteral("I think Pain point.") << "none";
    QTest::newRow("null response") << installed << int(M::nullResponse) << good << "none";
    QTest::newRow("server without models")
        << QStringList() << int(M::none) << good
        << "Ollama returned an unexpected response: HTTP status 404 (model \"qwen2.5:1.5b\" not found, try pulling it "
           "first)";
    QTest::newRow("slow model") << installed << int(M::silent) << good << OllamaError::timedOut().message();
}

void CodeSuggestionTest::suggestCodeOutcomes()
{
    QFETCH(QStringList, installed);
    QFETCH(int, misbehaviour);
    QFETCH(QString, answer);
    QFETCH(QString, expected);

    OllamaTestServer server;
    server.setInstalledModels(installed);
    server.setModelAnswer(answer);
    server.misbehave(OllamaTestServer::Misbehaviour(misbehaviour));
    const QList<Code> codes = makeCodes({"Pain point"});
    // Both deadlines are 300 ms, so the silent row fails quickly. The rows install, and the 404
    // text names, the same model this provider asks for through kDefaultSuggestionModel.
    const OllamaCodeSuggestionProvider provider(QString(kDefaultSuggestionModel), server.baseUrl(), 300ms, 300ms);
    QString outcome;
    // Only OllamaError is turned into an outcome string; any other exception escapes the slot and
    // fails the test.
    try {
        const auto suggestion = runBlocking(provider.suggestCode(QStringLiteral("It keeps crashing."), codes));
        outcome = suggestion ? QStringLiteral("suggestion") : QStringLiteral("none");
    } catch (const OllamaError& error) {
        outcome = error.message();
    }
    QCOMPARE(outcome, expected);
}

// Constructed with only a model name, the provider uses localhost:11434, a 60 s request deadline
// and a 300 s load deadline.
void CodeSuggestionTest::providerDefaults()
{
    const OllamaCodeSuggestionProvider provider(QStringLiteral("m"));
    QCOMPARE(provider.baseUrl, QUrl(QStringLiteral("http://localhost:11434")));
    QCOMPARE(provider.requestTimeout, std::chrono::milliseconds(60'000));
    QCOMPARE(provider.loadTimeout, std::chrono::milliseconds(300'000));
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication with no GUI, which is enough for the
// network requests made here.
QTEST_GUILESS_MAIN(CodeSuggestionTest)
#include "tst_code_suggestion.moc"
