// The model's answers, the server's bodies and the update manifest are untrusted. Thousands
// of random and mutated JSON texts (fixed seed, so a failure repeats) go through every reader;
// none may crash, and no result may name a code that was not offered or break its own rules.

#include <kavrin/ai/OllamaClient.h>
#include <kavrin/ai/OllamaCodeSuggestionProvider.h>
#include <kavrin/ai/OllamaThemeDiscoveryProvider.h>
#include <kavrin/net/UpdateChecker.h>

#include <QRandomGenerator>
#include <QSet>
#include <QTest>

#include <cmath>

using namespace kavrin;

namespace {

// Deterministic source of hostile inputs. All randomness comes from one QRandomGenerator seeded by
// the caller, so the same seed repeats the same texts. It also repeats any values a test draws
// through below() between texts.
class HostileText {
public:
    explicit HostileText(quint32 seed) : m_random(seed) {}

    // Uniform integer from 0 to n-1. Callers pass list sizes or small positive constants.
    int below(int n) { return int(m_random.bounded(quint32(n))); }
    // chance(30) is true when the draw from 0..99 is below 30, which is 30 of the 100 outcomes.
    bool chance(int percent) { return below(100) < percent; }

    // A JSON text: well formed with adversarial content, or mangled, or no JSON at all.
    QByteArray next()
    {
        // Eight equally likely branches. Cases 0 and 1 give well-formed shaped objects, 6 a
        // mutated shaped object, 7 a random JSON value, 2 a mutated random value, 3 a seed payload
        // mutated twice, 4 deep nesting, and 5 (the default) raw random bytes.
        switch (below(8)) {
        case 0: return suggestionShaped();
        case 1: return themesShaped();
        case 6: return mutate(chance(50) ? suggestionShaped() : themesShaped());
        case 7: return value(0);
        case 2: return mutate(value(0));
        case 3: return mutate(mutate(seedPayload()));
        case 4: return deepNesting();
        default: return randomBytes();
        }
    }

    // Realistic payloads for each reader: two suggestion answers, a themes answer, a generate
    // envelope whose response holds an escaped suggestion, a tags listing, and an update manifest.
    // Mutating them gives near-miss inputs that get far into each parser.
    QByteArray seedPayload()
    {
        static const QList<QByteArray> seeds{
            R"({"code": "Pain point", "confidence": 0.8, "rationale": "Names a frustration."})",
            R"({"code": null, "confidence": 0.1, "rationale": "Nothing fits."})",
            R"({"themes": [{"name": "Waiting on IT", "definition": "Delays.", "quote": "we wait"}, {"name": "Trust", "definition": "d"}]})",
            R"({"model":"qwen2.5:1.5b","created_at":"2024-01-01T00:00:00Z","response":"{\"code\":\"Workaround\",\"confidence\":1,\"rationale\":\"r\"}","done":true})",
            R"({"models":[{"name":"qwen2.5:1.5b","size":1},{"name":"llama3"}]})",
            R"({"version":"1.10","download":"https://kavrin.app/d","notes":"n"})",
        };
        return seeds.at(below(int(seeds.size())));
    }

private:
    // Objects of the shapes the model is asked for, with adversarial members.
    QByteArray suggestionShaped()
    {
        // code and confidence are each left out 10% of the time, so missing keys are exercised;
        // rationale is always present. 30% of objects get an extra key, which may repeat code or
        // confidence.
        QByteArray object = "{";
        if (!chance(10))
            object += "\"code\":" + (chance(50) ? nameVariant() : chance(80) ? stringLiteral() : value(3)) + ',';
        if (!chance(10))
            object += "\"confidence\":" + (chance(80) ? number() : value(3)) + ',';
        if (chance(30))
            object += key() + ':' + value(3) + ',';
        object += "\"rationale\":" + (chance(90) ? stringLiteral() : value(3));
        return object + '}';
    }

    // A codebook name as a model might write it back.
    QByteArray nameVariant()
    {
        // Case, spacing, quoting and escape variants of names, so the resolvers see both close
        // matches and names outside the codebook.
        static const QList<QByteArray> names{
            "Workaround",      "WORKAROUND", " workaround ",      "\\\"Workaround\\\"", "\xE2\x80\x9Cworkaround\xE2\x80\x9D",
            "Pain point",      "pain point", "\xC3\x89T\xC3\x89", "\\u00c9t\\u00e9",    "\\\"Quoted\\\"",
            "quoted",          "Trust",      "trust\\n",          "Trust issues",       "New theme",
            "Another   theme", "'trust'"};
        return '"' + names.at(below(int(names.size()))) + '"';
    }

    QByteArray themesShaped()
    {
        QByteArray list = "[";
        // Zero to nine theme objects; a count of 0 gives an empty themes array.
        const int count = below(10);
        for (int i = 0; i < count; ++i) {
            if (i)
                list += ',';
            list += "{\"name\":"
                    + (chance(40)   ? nameVariant()
                       : chance(95) ? stringLiteral()
                                    : value(3))
                    + ",\"definition\":" + (chance(95) ? stringLiteral() : value(3));
            if (chance(70))
                list += ",\"quote\":" + (chance(90) ? stringLiteral() : value(3));
            list += '}';
        }
        // The bracket opened in list is closed here, together with the enclosing object.
        return "{\"themes\":" + list + "]}";
    }

    // Joins zero to three pieces, so an empty string "" is possible. Pieces include raw bytes and
    // JSON escapes. 5% of strings also get up to 4999 filler characters, which makes very long
    // values.
    QByteArray stringLiteral()
    {
        static const QList<QByteArray> pieces{
            "Pain point",
            "PAIN  POINT",
            "pain\\tpoint",
            "\\\"Pain point\\\"",
            "\xE2\x80\x9CWorkaround\xE2\x80\x9D",
            "\xE2\x80\x98workaround\xE2\x80\x99",
            "\xC3\x89T\xC3\x89",
            "\\u00c9t\\u00e9",
            "\\ud800",
            "\\udfff\\ud800",
            "\\u0000",
            "\\u202e",
            "\\u200b",
            "e\\u0301",
            "\xF0\x9F\x98\x80",
            " ",
            "\\n",
            "\\r\\n",
            "\"",
            "'",
            "",
            "Quoted",
            "trust",
            "Trust issues",
            "\\\\",
            "\xC0\xAF",
            "\xFF\xFE",
        };
        QByteArray text = "\"";
        const int parts = below(4);
        for (int i = 0; i < parts; ++i)
            text += pieces.at(below(int(pieces.size())));
        if (chance(5))
            text += QByteArray(below(5000), 'x');
        return text + '"';
    }

    // A mix of ordinary numbers, values beyond double range, and tokens that are not valid JSON
    // numbers. 5% of the time it returns a 1 followed by 1 to 400 zeros.
    QByteArray number()
    {
        static const QList<QByteArray> numbers{
            "0",
            "-0",
            "1",
            "0.5",
            "1.7",
            "-0.2",
            "1e308",
            "-1e308",
            "1e999",
            "-1e999",
            "1e-999",
            "4.9e-324",
            "9223372036854775807",
            "18446744073709551616",
            "0.00000000000000000000001",
            "NaN",
            "Infinity",
            "-Infinity",
            "1.",
            ".5",
            "01",
            "+1",
            "0x10",
            "1e",
            "--1",
        };
        if (chance(5))
            return "1" + QByteArray(below(400) + 1, '0');
        return numbers.at(below(int(numbers.size())));
    }

    QByteArray key()
    {
        static const QList<QByteArray> keys{"code",  "confidence", "rationale", "themes",    "name",     "definition",
                                            "quote", "response",   "models",    "version",   "download", "notes",
                                            "",      "Code",       "code ",     "\\u0063ode"};
        return '"' + keys.at(below(int(keys.size()))) + '"';
    }

    // Random JSON value of bounded depth. Past depth 6 only kinds 0 to 3 are drawn, which are all
    // scalars, so the recursion stops. Strings take two of the seven kinds and objects two, so
    // each is twice as likely as a number, an atom or an array.
    QByteArray value(int depth)
    {
        const int kind = depth > 6 ? below(4) : below(7);
        switch (kind) {
        case 0: return stringLiteral();
        case 1: return number();
        case 2: {
            static const QList<QByteArray> atoms{"null", "true", "false"};
            return atoms.at(below(3));
        }
        case 3: return stringLiteral();
        case 4:
        case 5: {
            QByteArray object = "{";
            const int members = below(5);
            for (int i = 0; i < members; ++i) {
                if (i)
                    object += ',';
                object += key() + ':' + value(depth + 1);
            }
            return object + '}';
        }
        default: {
            QByteArray array = "[";
            const int items = below(5);
            for (int i = 0; i < items; ++i) {
                if (i)
                    array += ',';
                array += value(depth + 1);
            }
            return array + ']';
        }
        }
    }

    // Applies one to four random edits: overwrite a byte, insert a token, delete up to 8 bytes,
    // copy in a slice of up to 15 bytes, or truncate. Each position is drawn from the current
    // size. The loop stops early once a truncation at 0 empties the text.
    QByteArray mutate(QByteArray text)
    {
        static const QList<QByteArray> tokens{"NaN", "Infinity", "1e999", "null", "\"\\ud800\"", "[",
                                              "{",   "]",        "}",     ",",    ":",           "\"",
                                              "\\",  "\xC3",     "\xFF",  "\x00", "\"themes\":", "\"code\":"};
        const int edits = 1 + below(4);
        for (int i = 0; i < edits && !text.isEmpty(); ++i) {
            const int at = below(int(text.size()));
            switch (below(5)) {
            case 0: text[at] = char(below(256)); break;
            case 1: text.insert(at, tokens.at(below(int(tokens.size())))); break;
            case 2: text.remove(at, below(8) + 1); break;
            case 3: text.insert(at, text.mid(below(int(text.size())), below(16))); break;
            default: text.truncate(at); break;
            }
        }
        return text;
    }

    // Either 1000 to 1099 or 20000 levels of opening brackets, closed only half the time, to test
    // how deep the parsers recurse.
    QByteArray deepNesting()
    {
        const int depth = chance(50) ? 1000 + below(100) : 20000;
        const QByteArray open = chance(50) ? "[" : "{\"themes\":[";
        const QByteArray close = open == "[" ? "]" : "]}";
        return open.repeated(depth) + (chance(50) ? close.repeated(depth) : QByteArray());
    }

    // Up to 199 bytes of uniform random values, which are often not valid UTF-8.
    QByteArray randomBytes()
    {
        QByteArray bytes(below(200), Qt::Uninitialized);
        for (char& byte : bytes)
            byte = char(below(256));
        return bytes;
    }

    QRandomGenerator m_random;
};

// A codebook entry with a fresh random id, so entries with equal names still differ by id.
Code code(const QString& name)
{
    Code c;
    c.id = QUuid::createUuid();
    c.name = name;
    return c;
}

} // namespace

class HostileInputTest : public QObject {
    Q_OBJECT

private slots:
    void resolversHoldTheirRules();
    void sampleHoldsItsRules();
};

// Feeds 4000 generated texts through every reader. A suggestion must point at an offered code
// whose normalised name is unique in the codebook, with a finite confidence in [0, 1]. Theme
// candidates must stay within maxThemes, be trimmed and non-empty, match no codebook name or each
// other after normalising, and have distinct non-null ids.
void HostileInputTest::resolversHoldTheirRules()
{
    // Two names alike after normalising make each other unmatchable; the others are unique.
    const QList<Code> codebook{
        code("Pain point"), code("pain  Point"), code("Workaround"), code(QString::fromUtf8("\xC3\x89t\xC3\xA9")),
        code("\"Quoted\""), code("  "),          code("Trust")};
    QSet<QUuid> offered;
    QMap<QString, int> nameCount;
    for (const Code& c : codebook) {
        offered.insert(c.id);
        nameCount[normalizeCodeName(c.name)] += 1;
    }
    // taken holds every normalised codebook name, the colliding ones included, because a candidate
    // may reuse none of them.
    QSet<QString> taken;
    for (const Code& c : codebook)
        taken.insert(normalizeCodeName(c.name));

    HostileText source(0x6b617672); // fixed: a failure repeats
    int suggestions = 0;
    int candidates = 0;
    for (int round = 0; round < 4000; ++round) {
        const QByteArray raw = source.next();
        // The raw text is always tried as an answer. When it decodes as a generate envelope, its
        // response string is tried too. The tags and manifest decoders only have to return without
        // crashing.
        QList<QString> answers{QString::fromUtf8(raw)};
        if (const auto response = OllamaClient::decodeGenerateResponse(raw))
            answers.append(*response);
        (void)OllamaClient::decodeTagsResponse(raw);
        (void)VersionManifest::decode(raw);

        for (const QString& answer : answers) {
            const auto suggestion = OllamaCodeSuggestionProvider::resolveSuggestion(answer, codebook);
            if (suggestion) {
                ++suggestions;
                // A failure prints the raw input as hex, so the exact case can be replayed.
                QVERIFY2(offered.contains(suggestion->codeId), raw.toHex().constData());
                const auto named = std::find_if(codebook.cbegin(), codebook.cend(),
                                                [&](const Code& c) { return c.id == suggestion->codeId; });
                // named is found, because the id has just been checked against offered.
                QCOMPARE(nameCount.value(normalizeCodeName(named->name)), 1);
                QVERIFY2(std::isfinite(suggestion->confidence) && suggestion->confidence >= 0.0
                             && suggestion->confidence <= 1.0,
                         raw.toHex().constData());
            }

            // maxThemes runs from 0 to 7 and comes from the same generator, so it is part of the
            // repeatable sequence. A value of 0 must yield no candidates.
            const int maxThemes = source.below(8);
            const auto themes = OllamaThemeDiscoveryProvider::resolveCandidates(answer, codebook, maxThemes);
            QVERIFY(themes.size() <= maxThemes);
            QSet<QString> keys;
            QSet<QUuid> ids;
            for (const ThemeCandidate& theme : themes) {
                ++candidates;
                QVERIFY(!theme.name.isEmpty() && theme.name == theme.name.trimmed());
                QVERIFY(!theme.definition.isEmpty() && theme.definition == theme.definition.trimmed());
                QCOMPARE(theme.supportingQuote, theme.supportingQuote.trimmed());
                const QString key = normalizeCodeName(theme.name);
                QVERIFY2(!key.isEmpty() && !taken.contains(key) && !keys.contains(key), raw.toHex().constData());
                keys.insert(key);
                QVERIFY(!theme.id.isNull() && !ids.contains(theme.id));
                ids.insert(theme.id);
            }
        }
    }
    qInfo("%d suggestions and %d theme candidates accepted", suggestions, candidates);
    // The generator must reach the interesting paths, not only the rejections.
    QVERIFY2(suggestions > 20, qPrintable(QString::number(suggestions)));
    QVERIFY2(candidates > 20, qPrintable(QString::number(candidates)));
}

// Builds 200 batches of 0 to 119 hostile texts. The sample must have at most 40 entries, none
// empty, each either at most 2 * 240 + 1 = 481 characters long or ending in U+2026. buildPrompt
// only has to accept the sample without crashing.
void HostileInputTest::sampleHoldsItsRules()
{
    HostileText source(0x7468656d);
    for (int round = 0; round < 200; ++round) {
        QList<QString> texts;
        const int count = source.below(120);
        for (int i = 0; i < count; ++i)
            texts.append(QString::fromUtf8(source.next()));
        const QList<QString> sample = OllamaThemeDiscoveryProvider::sampleSegments(texts);
        QVERIFY(sample.size() <= 40);
        for (const QString& text : sample) {
            QVERIFY(!text.isEmpty());
            QVERIFY(text.size() <= 2 * 240 + 1 || text.endsWith(QChar(0x2026)));
        }
        (void)OllamaThemeDiscoveryProvider::buildPrompt(sample, {}, 6);
    }
}

// Runs the tests with only a core application and its event loop, with no GUI.
QTEST_GUILESS_MAIN(HostileInputTest)
#include "tst_ai_hostile_input.moc"
