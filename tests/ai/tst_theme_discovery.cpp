// Theme discovery: sampling, the prompt, reading the model's proposals, and the whole
// request against the loopback Ollama stand-in.

#include "OllamaTestServer.h"
#include "RunBlocking.h"

#include <kavrin/ai/OllamaThemeDiscoveryProvider.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTest>

using namespace kavrin;
using namespace kavrin::testing;
using namespace std::chrono_literals;

namespace {

// Each code gets its own random id and its own random project id, all with one colour. The tests
// use the names, which the prompt lists and which proposals are checked against.
QList<Code> makeCodes(const QStringList& names)
{
    QList<Code> codes;
    for (const QString& name : names) {
        Code code;
        code.id = QUuid::createUuid();
        code.projectId = QUuid::createUuid();
        code.name = name;
        code.colorHex = QStringLiteral("#E0684B");
        codes.append(code);
    }
    return codes;
}

// Wraps the proposals as {"themes": [...]}, the shape the prompt asks the model for. The default
// toJson output is indented, so the answer spans several lines, as a model's reply may.
QString themesJson(const QList<QJsonObject>& themes)
{
    QJsonArray list;
    for (const QJsonObject& theme : themes)
        list.append(theme);
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"themes", list}}).toJson());
}

// One proposal with the three string keys the prompt requests; an empty string stands for a blank
// field.
QJsonObject theme(const QString& name, const QString& definition, const QString& quote)
{
    return {{"name", name}, {"definition", definition}, {"quote", quote}};
}

// The single character U+2026 that the sample appends after a cut, one character rather than three
// dots.
const QString kEllipsis = QString(QChar(0x2026));

} // namespace

// The first group calls the provider's static helpers directly; the second runs discoverThemes
// against OllamaTestServer and inspects the requests the server saw.
class ThemeDiscoveryTest : public QObject {
    Q_OBJECT

private slots:
    void sampleSpreadsEvenly_data();
    void sampleSpreadsEvenly();
    void sampleTrimsAndCuts_data();
    void sampleTrimsAndCuts();
    void promptIsExact();
    void promptWithoutCodes();
    void resolveCandidates_data();
    void resolveCandidates();
    void candidatesGetFreshIds();

    void discoverThemesAsksTheServer();
    void longestPromptFitsTheContext();
    void discoverThemesFromRealServerBehaviour_data();
    void discoverThemesFromRealServerBehaviour();
    void abandonedLoadStartsOverNextTime();
    void blankTextsSendNothing();
    void discoverThemesOutcomes_data();
    void discoverThemesOutcomes();
    void providerDefaults();
};

// Expected indices follow floor(j * count / 40) for j in 0..39: with up to 40 texts every one is
// taken, and above that exactly 40 spread evenly from the first. For 100, j = 3 gives 300 / 40 =
// 7.5, so index 7.
void ThemeDiscoveryTest::sampleSpreadsEvenly_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<int>>("expected"); // indices taken

    QList<int> all40;
    for (int i = 0; i < 40; ++i)
        all40.append(i);
    QList<int> of100; // floor(j * 100 / 40)
    for (int j = 0; j < 40; ++j)
        of100.append(j * 5 / 2);
    // Checks the expectation list itself, so a slip in building it fails here and is not blamed on
    // sampleSegments.
    QCOMPARE(of100.mid(0, 5), (QList<int>{0, 2, 5, 7, 10}));
    QCOMPARE(of100.last(), 97);
    // j * 41 / 40 is j + j / 40, and j / 40 is zero below 40, so the indices are just 0..39.
    QList<int> of41;
    for (int j = 0; j < 40; ++j)
        of41.append(j * 41 / 40); // 0..38, then 39 -> 39; index 40 is never taken
    QTest::newRow("one") << 1 << QList<int>{0};
    QTest::newRow("forty: all") << 40 << all40;
    QTest::newRow("forty-one") << 41 << of41;
    QTest::newRow("a hundred") << 100 << of100;
}

// Texts are named by index so the expected indices map to strings. None are blank or long, so only
// the spreading is under test.
void ThemeDiscoveryTest::sampleSpreadsEvenly()
{
    QFETCH(int, count);
    QFETCH(QList<int>, expected);
    QList<QString> texts;
    for (int i = 0; i < count; ++i)
        texts.append(QStringLiteral("Text %1").arg(i));
    QList<QString> wanted;
    for (int index : expected)
        wanted.append(texts.at(index));
    QCOMPARE(OllamaThemeDiscoveryProvider::sampleSegments(texts), wanted);
}

// The limit is 240 characters as a reader sees them. 240 emoji are 480 UTF-16 units, and 240
// accented letters are 480 units made of 480 code points, so a cut counting units or code points
// would land elsewhere.
void ThemeDiscoveryTest::sampleTrimsAndCuts_data()
{
    QTest::addColumn<QList<QString>>("texts");
    QTest::addColumn<QList<QString>>("expected");

    const QString a240(240, QLatin1Char('a'));
    // The first 240 characters are all b, so the expected output proves every c after the limit is
    // dropped.
    const QString b300 = QString(240, QLatin1Char('b')) + QString(60, QLatin1Char('c'));
    QString emoji; // 250 characters of two UTF-16 units each
    for (int i = 0; i < 250; ++i)
        emoji += QString::fromUtf8("\xF0\x9F\x98\x80");
    QString accented; // 250 characters of two code points each
    for (int i = 0; i < 250; ++i)
        accented += QString::fromUtf8("e\xCC\x81");

    // Blank means empty after trimming; the remaining texts keep their order and lose leading and
    // trailing whitespace.
    QTest::newRow("blank texts dropped, order kept")
        << QList<QString>{"  first ", "", " \n\t", "\nsecond\n"} << QList<QString>{"first", "second"};
    QTest::newRow("all blank") << QList<QString>{"", "  ", "\n"} << QList<QString>{};
    QTest::newRow("nothing") << QList<QString>{} << QList<QString>{};
    // Exactly 240 characters pass unchanged and get no ellipsis, so the limit is inclusive.
    QTest::newRow("240 characters kept") << QList<QString>{a240} << QList<QString>{a240};
    QTest::newRow("300 characters cut") << QList<QString>{b300} << QList<QString>{QString(240, QLatin1Char('b')) + kEllipsis};
    // 246 characters before trimming but 240 after: trimming comes before measuring, so nothing is
    // cut.
    QTest::newRow("cut after trimming") << QList<QString>{QStringLiteral("   ") + a240 + QStringLiteral("   ")}
                                        << QList<QString>{a240};
    QTest::newRow("emoji count as characters") << QList<QString>{emoji} << QList<QString>{emoji.left(480) + kEllipsis};
    QTest::newRow("accents stay on their letters")
        << QList<QString>{accented} << QList<QString>{accented.left(480) + kEllipsis};
}

void ThemeDiscoveryTest::sampleTrimsAndCuts()
{
    QFETCH(QList<QString>, texts);
    QFETCH(QList<QString>, expected);
    QCOMPARE(OllamaThemeDiscoveryProvider::sampleSegments(texts), expected);
}

// Fixes the whole prompt. Code names go in verbatim with their quotation marks, excerpts are
// numbered from 1, a newline inside an excerpt is kept as it is, and the maximum appears in the
// task sentence.
void ThemeDiscoveryTest::promptIsExact()
{
    const QString prompt = OllamaThemeDiscoveryProvider::buildPrompt(
        {QStringLiteral("We wait for IT."), QStringLiteral("Line one\nline two")}, makeCodes({"Pain point", "Say \"no\""}), 6);
    const QString expected = QStringLiteral(
        "You are assisting inductive qualitative analysis. Below are numbered excerpts from an interview transcript, "
        "and a list of codes the researcher already has.\n"
        "\n"
        "Your task: propose up to 6 NEW recurring themes present in the excerpts. Do NOT repeat or trivially rephrase "
        "any existing code. Each theme needs a short name (2-5 words), a one-to-two sentence definition a researcher "
        "could apply consistently, and one short quote from the excerpts that illustrates it.\n"
        "\n"
        "Existing codes (do not duplicate):\n"
        "- Pain point\n"
        "- Say \"no\"\n"
        "\n"
        "Transcript excerpts:\n"
        "1. We wait for IT.\n"
        "2. Line one\nline two\n"
        "\n"
        "Respond with ONLY a JSON object of this exact shape, no other text:\n"
        "{\"themes\": [{\"name\": \"<short name>\", \"definition\": \"<1-2 sentences>\", \"quote\": \"<short "
        "supporting quote>\"}]}");
    QCOMPARE(prompt, expected);
}

// With no codes the list shows "(none yet)", and the maximum of 12 is passed through unchanged.
void ThemeDiscoveryTest::promptWithoutCodes()
{
    const QString prompt = OllamaThemeDiscoveryProvider::buildPrompt({QStringLiteral("x")}, {}, 12);
    QVERIFY(prompt.contains(QStringLiteral("propose up to 12 NEW recurring themes")));
    QVERIFY(
        prompt.contains(QStringLiteral("Existing codes (do not duplicate):\n(none yet)\n\nTranscript excerpts:\n1. x\n\n")));
}

// Each expected candidate is one string joined by '|'; a missing quote leaves the last field
// empty.
void ThemeDiscoveryTest::resolveCandidates_data()
{
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("maxThemes");
    QTest::addColumn<QStringList>("expected"); // name|definition|quote per candidate

    // Eight proposals "Theme 1".."Theme 8"; firstSix is built with the same pattern, so the two
    // stay in step.
    QList<QJsonObject> eight;
    for (int i = 1; i <= 8; ++i)
        eight.append(theme(QStringLiteral("Theme %1").arg(i), QStringLiteral("Def %1.").arg(i), QStringLiteral("q%1").arg(i)));
    QStringList firstSix;
    for (int i = 1; i <= 6; ++i)
        firstSix.append(QStringLiteral("Theme %1|Def %1.|q%1").arg(i));

    QTest::newRow("eight proposals yield six") << QStringList() << themesJson(eight) << 6 << firstSix;
    // "Theme 1" is dropped as an existing code despite its case. The limit of 2 counts kept
    // candidates, so themes 2 and 3 come back, not theme 2 alone.
    QTest::newRow("maximum counts kept candidates, not proposals")
        << QStringList{"theme 1"} << themesJson(eight) << 2 << QStringList{"Theme 2|Def 2.|q2", "Theme 3|Def 3.|q3"};
    // A maximum of 0 keeps nothing, even from a valid answer.
    QTest::newRow("no maximum, no candidates") << QStringList() << themesJson(eight) << 0 << QStringList();
    // Whitespace, newlines included, is trimmed from each field; quotation marks inside the quote
    // stay.
    QTest::newRow("trimmed") << QStringList()
                             << themesJson({theme(" \n Waiting on IT \t", "\n Delays.  ", "  \"we wait\" \n")}) << 6
                             << QStringList{"Waiting on IT|Delays.|\"we wait\""};
    // Matching ignores case, runs of spaces and surrounding typographic quotes: "PAIN  POINT"
    // matches "Pain point", and the curly-quoted "workaround" matches "Workaround".
    QTest::newRow("existing code apart from case, spacing, quotes")
        << QStringList{"Pain point", "Workaround"}
        << themesJson({theme("PAIN  POINT", "d", "q"),
                       theme(QString::fromUtf8("\xE2\x80\x9Cworkaround\xE2\x80\x9D"), "d", "q"), theme("Trust", "d", "q")})
        << 6 << QStringList{"Trust|d|q"};
    // Proposals are compared with each other by the same rule, ASCII single quotes included; only
    // the first of two alike is kept.
    QTest::newRow("two proposals alike: the first wins")
        << QStringList() << themesJson({theme("Trust issues", "first", ""), theme("'trust   Issues'", "second", "")}) << 6
        << QStringList{"Trust issues|first|"};
    // A name of just two quotation marks is empty once they are stripped, so it is dropped like a
    // blank name. A blank definition drops its proposal too.
    QTest::newRow("empty name or definition dropped")
        << QStringList()
        << themesJson({theme("  ", "d", "q"), theme("Name", " \n", "q"), theme("\"\"", "d", "q"), theme("Kept", "d", "q")})
        << 6 << QStringList{"Kept|d|q"};
    // The quote is optional: missing or null both become an empty string.
    QTest::newRow("quote missing or null")
        << QStringList()
        << QStringLiteral(R"({"themes":[{"name":"A","definition":"d"},{"name":"B","definition":"d","quote":null}]})") << 6
        << QStringList{"A|d|", "B|d|"};
    QTest::newRow("extra keys ignored") << QStringList()
                                        << QStringLiteral(
                                               R"({"themes":[{"name":"A","definition":"d","quote":"q","score":3}],"note":1})")
                                        << 6 << QStringList{"A|d|q"};
    // A bad value drops one proposal, but a proposal of the wrong shape yields no candidates at
    // all, even the valid "A" before it.
    QTest::newRow("one theme without a name spoils the answer")
        << QStringList() << QStringLiteral(R"({"themes":[{"name":"A","definition":"d"},{"definition":"d"}]})") << 6
        << QStringList();
    QTest::newRow("quote of wrong type spoils the answer")
        << QStringList() << QStringLiteral(R"({"themes":[{"name":"A","definition":"d","quote":5}]})") << 6 << QStringList();
    QTest::newRow("theme not an object") << QStringList() << QStringLiteral(R"({"themes":["A"]})") << 6 << QStringList();
    QTest::newRow("themes not a list") << QStringList() << QStringLiteral(R"({"themes":{"name":"A","definition":"d"}})") << 6
                                       << QStringList();
    QTest::newRow("no themes key") << QStringList() << QStringLiteral(R"({"theme":[]})") << 6 << QStringList();
    // An empty list, and a reply that is not JSON, both give an empty result rather than an
    // exception.
    QTest::newRow("empty list") << QStringList() << QStringLiteral(R"({"themes":[]})") << 6 << QStringList();
    QTest::newRow("not JSON") << QStringList() << QStringLiteral("Here are some themes: Trust, Time.") << 6 << QStringList();
}

void ThemeDiscoveryTest::resolveCandidates()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, answer);
    QFETCH(int, maxThemes);
    QFETCH(QStringList, expected);

    // Each existing name becomes a code through makeCodes, since resolveCandidates compares
    // against Code rows.
    const auto candidates = OllamaThemeDiscoveryProvider::resolveCandidates(answer, makeCodes(existing), maxThemes);
    QStringList got;
    for (const ThemeCandidate& candidate : candidates)
        got.append(candidate.name + '|' + candidate.definition + '|' + candidate.supportingQuote);
    QCOMPARE(got, expected);
}

// Two calls on the same answer give four distinct, non-null ids, so each call makes fresh ids and
// does not derive them from names.
void ThemeDiscoveryTest::candidatesGetFreshIds()
{
    const QString answer = themesJson({theme("A", "d", ""), theme("B", "d", "")});
    const auto first = OllamaThemeDiscoveryProvider::resolveCandidates(answer, {}, 6);
    const auto second = OllamaThemeDiscoveryProvider::resolveCandidates(answer, {}, 6);
    QSet<QUuid> ids;
    for (const auto& list : {first, second}) {
        for (const ThemeCandidate& candidate : list) {
            QVERIFY(!candidate.id.isNull());
            ids.insert(candidate.id);
        }
    }
    QCOMPARE(ids.size(), 4);
}

// 100 texts are sampled down to 40 and cut. The "Pain point" proposal repeats an existing code, so
// one candidate remains. The server sees a load request and then the generation request.
void ThemeDiscoveryTest::discoverThemesAsksTheServer()
{
    OllamaTestServer server;
    server.setInstalledModels({"qwen2.5:1.5b"});
    server.setModelAnswer(themesJson(
        {theme("Waiting on IT", "Delays caused by support.", "we wait"), theme("Pain point", "Already a code.", "")}));
    QList<QString> texts;
    // Each text is "Segment i " plus 300 x's, well past 240 characters, so every sampled excerpt
    // is cut.
    for (int i = 0; i < 100; ++i)
        texts.append(QStringLiteral("Segment %1 ").arg(i) + QString(300, QLatin1Char('x')));
    const QList<Code> codes = makeCodes({"Pain point"});

    const OllamaThemeDiscoveryProvider provider(QStringLiteral("qwen2.5:1.5b"), server.baseUrl());
    const auto candidates = runBlocking(provider.discoverThemes(texts, codes, 6));
    QCOMPARE(candidates.size(), 1);
    QCOMPARE(candidates.first().name, QStringLiteral("Waiting on IT"));

    // Loaded first, then asked, both with a context the longest prompt fits in: with the
    // server's default the prompt (about 10,700 characters) loses its instructions.
    QCOMPARE(server.requests().size(), 2);
    // The first request is the load, byte for byte the body OllamaClient builds for this model.
    QCOMPARE(server.requests().at(0).body, OllamaClient::loadRequestBody(QStringLiteral("qwen2.5:1.5b")));
    const QJsonObject body = server.requests().at(1).jsonBody();
    QCOMPARE(body.value("model").toString(), QStringLiteral("qwen2.5:1.5b"));
    const QString prompt = body.value("prompt").toString();
    // The prompt sent is exactly buildPrompt over sampleSegments, so discoverThemes adds nothing
    // to it.
    QCOMPARE(prompt, OllamaThemeDiscoveryProvider::buildPrompt(OllamaThemeDiscoveryProvider::sampleSegments(texts), codes, 6));
    // More than four characters per default token: at that rough rate the prompt would overflow
    // the server's default context.
    QVERIFY(prompt.size() > 4 * OllamaTestServer::kDefaultContextTokens);
    // The 40th excerpt is text 97, since floor(39 * 100 / 40) = 97.
    QVERIFY(prompt.contains(QStringLiteral("\n40. Segment 97 ")));
    // No 41st excerpt: sampling stops at 40.
    QVERIFY(!prompt.contains(QStringLiteral("\n41. ")));
    // One load completed, recorded as model@context, with the client's own context size.
    QCOMPARE(server.completedLoads(), QStringList{QStringLiteral("qwen2.5:1.5b@%1").arg(OllamaClient::kContextTokens)});
}

void ThemeDiscoveryTest::longestPromptFitsTheContext()
{
    // Forty excerpts at the length limit, with a codebook: the largest prompt a run builds
    // with a modest codebook still leaves room for the answer.
    QList<QString> texts;
    // 400-character texts are cut to 240 plus the ellipsis, the longest an excerpt can be.
    for (int i = 0; i < 40; ++i)
        texts.append(QString(400, QChar(u'w')));
    QList<QString> names;
    for (int i = 0; i < 30; ++i)
        names.append(QStringLiteral("A code name of some length %1").arg(i));
    const QString prompt = OllamaThemeDiscoveryProvider::buildPrompt(OllamaThemeDiscoveryProvider::sampleSegments(texts),
                                                                     makeCodes(names), 6);
    // The lower bound makes sure a large prompt is really being measured; on failure it prints the
    // actual size.
    QVERIFY2(prompt.size() > 11'000, qPrintable(QString::number(prompt.size())));
    // Even at two characters a token (text in scripts that tokenise densely).
    QVERIFY(prompt.size() / 2 + OllamaClient::kMaximumAnswerTokens <= OllamaClient::kContextTokens);
}

// Each row sets one server behaviour: a model that thinks, a slow first load, or an answer wrapped
// in extra text.
void ThemeDiscoveryTest::discoverThemesFromRealServerBehaviour_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QStringList>("thinkingModels");
    QTest::addColumn<int>("loadDelayMs");
    QTest::addColumn<QString>("answer");

    const QString good = themesJson({theme("Trust", "Relying on others.", "We trust them.")});
    QTest::newRow("thinking model") << "qwen3:8b" << QStringList{"qwen3:8b"} << 0 << good;
    // The load takes 1500 ms, three times the 500 ms third constructor argument, and must still
    // succeed under the 30 s fourth argument.
    QTest::newRow("cold load longer than the prompt's deadline") << "qwen2.5:1.5b" << QStringList() << 1500 << good;
    // The answer arrives after a think block and inside a ```json fence, and must still resolve to
    // one theme.
    QTest::newRow("think block and fence around the answer")
        << "qwen2.5:1.5b" << QStringList() << 0 << "<think>Trust recurs.</think>\n```json\n" + good + "\n```";
}

void ThemeDiscoveryTest::discoverThemesFromRealServerBehaviour()
{
    // Each case gave "No new themes found" or a time-out on every try before.
    QFETCH(QString, model);
    QFETCH(QStringList, thinkingModels);
    QFETCH(int, loadDelayMs);
    QFETCH(QString, answer);

    OllamaTestServer server;
    server.setInstalledModels({model});
    server.setThinkingModels(thinkingModels);
    server.setLoadDelay(loadDelayMs);
    server.setModelAnswer(answer);
    // The short third argument exposes any step that waits on the load under the wrong deadline.
    const OllamaThemeDiscoveryProvider provider(model, server.baseUrl(), 500ms, 30s);
    bool loaded = false;
    // The last argument is a callback; loaded checks that it ran during the call.
    const auto candidates = runBlocking(
        provider.discoverThemes({QStringLiteral("We trust them.")}, {}, 6, {}, [&loaded] { loaded = true; }));
    QCOMPARE(candidates.size(), 1);
    QCOMPARE(candidates.first().name, QStringLiteral("Trust"));
    QVERIFY(loaded);
}

void ThemeDiscoveryTest::abandonedLoadStartsOverNextTime()
{
    // A load the client gave up on is not finished by the server: the next run waits for
    // the whole load again, so its deadline has to cover it.
    OllamaTestServer server;
    server.setInstalledModels({"qwen2.5:1.5b"});
    server.setLoadDelay(1500);
    server.setModelAnswer(themesJson({theme("Trust", "d", "q")}));
    // 300 ms is shorter than the 1500 ms load, so this run must fail with OllamaError.
    const OllamaThemeDiscoveryProvider impatient(QStringLiteral("qwen2.5:1.5b"), server.baseUrl(), 500ms, 300ms);
    QVERIFY_THROWS_EXCEPTION(OllamaError, runBlocking(impatient.discoverThemes({QStringLiteral("We trust them.")}, {}, 6)));
    // The server finished no load for the abandoned request.
    QVERIFY(server.completedLoads().isEmpty());
    const OllamaThemeDiscoveryProvider patient(QStringLiteral("qwen2.5:1.5b"), server.baseUrl(), 500ms, 30s);
    // The patient run waits for the full load, and exactly one load completes.
    QCOMPARE(runBlocking(patient.discoverThemes({QStringLiteral("We trust them.")}, {}, 6)).size(), 1);
    QCOMPARE(server.completedLoads().size(), 1);
}

// All-blank input returns no candidates without sending any request, not even the load.
void ThemeDiscoveryTest::blankTextsSendNothing()
{
    OllamaTestServer server;
    server.setInstalledModels({"qwen2.5:1.5b"});
    const OllamaThemeDiscoveryProvider provider(QStringLiteral("qwen2.5:1.5b"), server.baseUrl());
    QVERIFY(runBlocking(provider.discoverThemes({QStringLiteral(" "), QStringLiteral("\n")}, {}, 6)).isEmpty());
    QVERIFY(server.requests().isEmpty());
}

// misbehaviour is stored as an int for the data column and cast back in the test.
void ThemeDiscoveryTest::discoverThemesOutcomes_data()
{
    QTest::addColumn<int>("misbehaviour");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected"); // number of candidates, or the error message

    using M = OllamaTestServer::Misbehaviour;
    QTest::newRow("themes") << int(M::none) << 0 << QByteArray() << "1";
    // A null response and a non-JSON body both give zero candidates, not an error.
    QTest::newRow("null response") << int(M::nullResponse) << 0 << QByteArray() << "0";
    QTest::newRow("HTML page") << int(M::rawBody) << 0 << QByteArray("<!doctype html><p>proxy</p>") << "0";
    // With no body only the status is reported; a JSON "error" field is appended in parentheses.
    QTest::newRow("status 500") << int(M::status) << 500 << QByteArray()
                                << "Ollama returned an unexpected response: HTTP status 500";
    QTest::newRow("out of memory")
        << int(M::status) << 500
        << QByteArray(R"x({"error":"model requires more system memory (5.6 GiB) than is available (3.1 GiB)"})x")
        << "Ollama returned an unexpected response: HTTP status 500 (model requires more system "
           "memory (5.6 GiB) than is available (3.1 GiB))";
    // With 300 ms deadlines a silent server ends in the timed-out error.
    QTest::newRow("too slow") << int(M::silent) << 0 << QByteArray() << OllamaError::timedOut().message();
    // The message names the port the test server picked; %1 is filled in when the test runs.
    QTest::newRow("connection dropped") << int(M::closeConnection) << 0 << QByteArray()
                                        << QStringLiteral(
                                               "Could not reach the local Ollama server at 127.0.0.1:%1. Make sure "
                                               "Ollama is running (`ollama serve`) and try again.");
}

void ThemeDiscoveryTest::discoverThemesOutcomes()
{
    QFETCH(int, misbehaviour);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);

    OllamaTestServer server;
    server.setInstalledModels({"qwen2.5:1.5b"});
    server.setModelAnswer(themesJson({theme("Trust", "d", "q")}));
    server.misbehave(OllamaTestServer::Misbehaviour(misbehaviour), status, body);
    // Only the connection message has a placeholder, so only it gets the server's port.
    if (expected.contains(QLatin1String("%1")))
        expected = expected.arg(server.baseUrl().port());
    const OllamaThemeDiscoveryProvider provider(QStringLiteral("qwen2.5:1.5b"), server.baseUrl(), 300ms, 300ms);
    QString outcome;
    // A count and an error message share one column; any other exception type escapes and fails
    // the test.
    try {
        outcome = QString::number(runBlocking(provider.discoverThemes({QStringLiteral("We trust them.")}, {}, 6)).size());
    } catch (const OllamaError& error) {
        outcome = error.message();
    }
    QCOMPARE(outcome, expected);
}

// With only a model name, the provider targets localhost port 11434 and waits 120 s per request
// and 300 s for a load.
void ThemeDiscoveryTest::providerDefaults()
{
    const OllamaThemeDiscoveryProvider provider(QStringLiteral("m"));
    QCOMPARE(provider.baseUrl, QUrl(QStringLiteral("http://localhost:11434")));
    QCOMPARE(provider.requestTimeout, std::chrono::milliseconds(120'000));
    QCOMPARE(provider.loadTimeout, std::chrono::milliseconds(300'000));
}

QTEST_GUILESS_MAIN(ThemeDiscoveryTest)
#include "tst_theme_discovery.moc"
