/*
 * Tests the model layer: enum raw values, record equality, the JSON encodings of word lists and
 * settings, UUID text and storage timestamps. Sample records are built from the fixed instant t0
 * and fresh UUIDs and serve as equality inputs. The JSON tests compare exact bytes, decode the
 * bytes back and cross-check them against Qt's compact JSON writer. Encoding and decoding failures
 * are expected as thrown EncodingError and DecodingError. Timestamp rows pair text with the
 * expected UTC QDateTime; an invalid QDateTime marks text that must be refused.
 */
#include <kavrin/model/Json.h>
#include <kavrin/model/Records.h>
#include <kavrin/model/Timestamp.h>
#include <kavrin/model/Uuid.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <limits>

using namespace kavrin;
using namespace Qt::StringLiterals;

namespace {
// t0 carries 250 ms so that the fraction digits of storage timestamps are exercised.
const QDateTime t0 = QDateTime(QDate(2025, 3, 1), QTime(9, 30, 0, 250), Qt::UTC);

// Each call makes new UUIDs, so two samples differ even though every other field matches; the last
// two fields are t0 and t0 plus 60 s.
Segment sampleSegment()
{
    return Segment{QUuid::createUuid(),
                   QUuid::createUuid(),
                   QUuid::createUuid(),
                   1.25,
                   3.5,
                   u"Hello there"_s,
                   4,
                   {Word{u" Hello"_s, 1.25, 2.0}, Word{u" there"_s, 2.0, 3.5}},
                   false,
                   t0,
                   t0.addSecs(60)};
}

Recording sampleRecording()
{
    return Recording{QUuid::createUuid(),
                     QUuid::createUuid(),
                     u"Interview 1"_s,
                     u"media/X/original.m4a"_s,
                     62.5,
                     SourceKind::video,
                     RecordingStatus::transcribed,
                     u"en"_s,
                     u"whisper-base"_s,
                     t0,
                     t0};
}

} // namespace

class TestModel : public QObject {
    Q_OBJECT
private slots:
    void enumRawValues_data();
    void enumRawValues();
    void recordEquality();
    void wordsJsonByteLayout_data();
    void wordsJsonByteLayout();
    void wordsJsonRejectsNonFinite();
    void wordsJsonDecoding_data();
    void wordsJsonDecoding();
    void settingsJson();
    void uuidText();
    void storageTimestamps_data();
    void storageTimestamps();
};

void TestModel::enumRawValues_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<int>("kind"); // 0 SourceKind, 1 RecordingStatus, 2 Source, 3 Status
    QTest::addColumn<bool>("known");
    const auto row = [](const char* tag, const QString& raw, int kind, bool known) {
        QTest::newRow(tag) << raw << kind << known;
    };
    row("audio", u"audio"_s, 0, true);
    row("video", u"video"_s, 0, true);
    row("imported", u"imported"_s, 1, true);
    row("transcribing", u"transcribing"_s, 1, true);
    row("transcribed", u"transcribed"_s, 1, true);
    row("failed", u"failed"_s, 1, true);
    row("cancelled", u"cancelled"_s, 1, true);
    row("manual", u"manual"_s, 2, true);
    row("aiSuggested", u"aiSuggested"_s, 2, true);
    row("accepted", u"accepted"_s, 3, true);
    row("rejected", u"rejected"_s, 3, true);
    row("pending", u"pending"_s, 3, true);
    // Matching is exact: a change of case, a trailing space, an empty string or another enum's
    // value all fail to parse.
    row("wrong case status", u"Accepted"_s, 3, false);
    row("wrong case source", u"AISuggested"_s, 2, false);
    row("trailing space", u"audio "_s, 0, false);
    row("empty", QString(), 1, false);
    row("other enum's value", u"audio"_s, 1, false);
}

// Each row parses raw with the enum that its kind selects and, if that succeeds, converts the
// value back to text.
void TestModel::enumRawValues()
{
    QFETCH(QString, raw);
    QFETCH(int, kind);
    QFETCH(bool, known);
    std::optional<QString> back;
    switch (kind) {
    case 0:
        if (auto v = fromRawValue<SourceKind>(raw))
            back = rawValue(*v);
        break;
    case 1:
        if (auto v = fromRawValue<RecordingStatus>(raw))
            back = rawValue(*v);
        break;
    case 2:
        if (auto v = fromRawValue<CodeAssignmentSource>(raw))
            back = rawValue(*v);
        break;
    case 3:
        if (auto v = fromRawValue<CodeAssignmentStatus>(raw))
            back = rawValue(*v);
        break;
    }
    QCOMPARE(back.has_value(), known);
    // A known value must write back exactly the text it was parsed from.
    if (known)
        QCOMPARE(*back, raw);
}

void TestModel::recordEquality()
{
    const Segment a = sampleSegment();
    Segment b = a;
    QVERIFY(a == b);
    // Words are compared exactly, so a change of 1e-7 in one end time makes the segments unequal.
    b.words[1].end = 3.5000001;
    QVERIFY(a != b);

    // Same instant in another time representation is the same timestamp.
    b = a;
    b.createdAt = a.createdAt.toOffsetFromUtc(3600);
    QVERIFY(a == b);
    // A difference of a single millisecond is enough to make them unequal.
    b.createdAt = a.createdAt.addMSecs(1);
    QVERIFY(a != b);

    const Code c1{QUuid::createUuid(), QUuid(), u"Trust"_s, u"#aabbcc"_s, QString(), t0, t0};
    Code c2 = c1;
    c2.id = QUuid::createUuid();
    QVERIFY(c1 != c2);

    Recording r1 = sampleRecording();
    Recording r2 = r1;
    // The optional language is compared too, so clearing it breaks equality.
    r2.language = std::nullopt;
    QVERIFY(r1 != r2);
}

void TestModel::wordsJsonByteLayout_data()
{
    QTest::addColumn<QList<Word>>("words");
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("empty") << QList<Word>{} << QByteArray("[]");
    // Keys come out in alphabetical order (end, start, text), not in the order of the struct's
    // fields.
    QTest::newRow("one word, leading space")
        << QList<Word>{{u" hello"_s, 0.25, 1.5}} << QByteArray("[{\"end\":1.5,\"start\":0.25,\"text\":\" hello\"}]");
    // Whole numbers print without a decimal point.
    QTest::newRow("whole numbers, two words")
        << QList<Word>{{u"a"_s, 0, 1}, {u"b"_s, 2, 3}}
        << QByteArray("[{\"end\":1,\"start\":0,\"text\":\"a\"},{\"end\":3,\"start\":2,\"text\":\"b\"}]");
    // 0.1 + 0.2 prints with the 17 digits needed to read back the same double, not rounded to 0.3.
    QTest::newRow("shortest round-trip number")
        << QList<Word>{{u"x"_s, 0.1 + 0.2, 5.2 / 18}}
        << QByteArray("[{\"end\":0.2888888888888889,\"start\":0.30000000000000004,\"text\":\"x\"}]");
    // Quote, backslash, newline, tab and U+0001 are escaped, while é and the emoji are written as
    // raw UTF-8.
    QTest::newRow("escapes and unicode") << QList<Word>{
        {u"\"q\"\\\n\t\u0001caf\u00e9 \U0001F600"_s, 1,
         2}} << QByteArray("[{\"end\":2,\"start\":1,\"text\":\"\\\"q\\\"\\\\\\n\\t\\u0001caf\xc3\xa9 \xf0\x9f\x98\x80\"}]");
}

void TestModel::wordsJsonByteLayout()
{
    QFETCH(QList<Word>, words);
    QFETCH(QByteArray, json);
    const QByteArray encoded = encodeWordsJson(words);
    QCOMPARE(encoded, json);
    QCOMPARE(decodeWordsJson(encoded), words);
    // Same bytes as the platform's own compact writer.
    QJsonArray array;
    // QJsonObject keeps its keys sorted, so the compact writer gives the same key order as
    // encodeWordsJson.
    for (const Word& w : words)
        array.append(QJsonObject{{u"text"_s, w.text}, {u"start"_s, w.start}, {u"end"_s, w.end}});
    QCOMPARE(QJsonDocument(array).toJson(QJsonDocument::Compact), json);
}

void TestModel::wordsJsonRejectsNonFinite()
{
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    for (double value : bad) {
        // NaN and infinity have no JSON form; encoding throws even when only the second word's
        // start is bad.
        QVERIFY_THROWS_EXCEPTION(EncodingError, encodeWordsJson({Word{u"a"_s, 0, 1}, Word{u"b"_s, value, 2}}));
        QVERIFY_THROWS_EXCEPTION(EncodingError, encodeWordsJson({Word{u"a"_s, 0, value}}));
    }
}

void TestModel::wordsJsonDecoding_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("valid");
    // Whitespace and key order make no difference to the decoder.
    QTest::newRow("spaces and key order") << QByteArray(" [ { \"text\" : \"a\", \"start\" : 0, \"end\" : 1.5 } ] ") << true;
    // Unknown keys are ignored.
    QTest::newRow("extra key ignored") << QByteArray("[{\"end\":1,\"start\":0,\"text\":\"a\",\"conf\":0.9}]") << true;
    QTest::newRow("not json") << QByteArray("hello") << false;
    QTest::newRow("truncated") << QByteArray("[{\"end\":1,\"sta") << false;
    QTest::newRow("object not array") << QByteArray("{\"end\":1}") << false;
    QTest::newRow("element not object") << QByteArray("[1,2]") << false;
    QTest::newRow("missing text") << QByteArray("[{\"end\":1,\"start\":0}]") << false;
    // Times must be JSON numbers; a numeric string is refused.
    QTest::newRow("time as string") << QByteArray("[{\"end\":\"1\",\"start\":0,\"text\":\"a\"}]") << false;
    // An empty byte array counts as invalid input, not as an empty list.
    QTest::newRow("empty cell") << QByteArray() << false;
}

void TestModel::wordsJsonDecoding()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, valid);
    if (valid) {
        const QList<Word> words = decodeWordsJson(json);
        QCOMPARE(words.size(), 1);
        QCOMPARE(words.first().text, u"a"_s);
    } else {
        QVERIFY_THROWS_EXCEPTION(DecodingError, decodeWordsJson(json));
    }
}

void TestModel::settingsJson()
{
    // An empty map encodes as an empty object.
    QCOMPARE(encodeSettingsJson({}), QByteArray("{}"));
    const QMap<QString, QString> settings{{u"zeta"_s, u"1"_s}, {u"alpha"_s, u"\"x\""_s}};
    const QByteArray json = encodeSettingsJson(settings);
    // Keys come out sorted (alpha before zeta, in QMap order), and the quotes inside the value are
    // escaped.
    QCOMPARE(json, QByteArray("{\"alpha\":\"\\\"x\\\"\",\"zeta\":\"1\"}"));
    QCOMPARE(decodeSettingsJson(json), settings);
    const QByteArray spaced = " { \"b\" : \"2\" } ";
    QCOMPARE(decodeSettingsJson(spaced), (QMap<QString, QString>{{u"b"_s, u"2"_s}}));
    // The top level must be an object, and every value must be a string.
    QVERIFY_THROWS_EXCEPTION(DecodingError, decodeSettingsJson("[]"));
    const QByteArray numberValue = "{\"a\":1}";
    QVERIFY_THROWS_EXCEPTION(DecodingError, decodeSettingsJson(numberValue));
}

void TestModel::uuidText()
{
    const QUuid id = QUuid::fromString(u"{0f8fad5b-d9cb-469f-a165-70867728950e}"_s);
    // The text form is uppercase, with hyphens and without braces.
    QCOMPARE(kavrin::uuidText(id), u"0F8FAD5B-D9CB-469F-A165-70867728950E"_s);
    QCOMPARE(parseUuidText(u"0f8fad5b-d9cb-469f-a165-70867728950e"), id);
    QCOMPARE(parseUuidText(u"0F8FAD5B-D9CB-469F-A165-70867728950E"), id);
    QCOMPARE(parseUuidText(u"00000000-0000-0000-0000-000000000000"), QUuid());
    // Partial or empty text gives nullopt.
    QCOMPARE(parseUuidText(u"0F8FAD5B"), std::nullopt);
    QCOMPARE(parseUuidText(u""), std::nullopt);
}

void TestModel::storageTimestamps_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("time"); // invalid: the text must be refused
    QTest::newRow("storage form") << u"2025-03-01 09:30:00.250"_s << t0;
    QTest::newRow("T separator") << u"2025-03-01T09:30:00.250"_s << t0;
    // Digits past the milliseconds are cut, not rounded, so .250999 still gives 250 ms.
    QTest::newRow("more digits truncated") << u"2025-03-01 09:30:00.250999"_s << t0;
    // A single fraction digit means tenths: .2 is 200 ms, which is 50 ms before t0.
    QTest::newRow("one fraction digit") << u"2025-03-01 09:30:00.2"_s << t0.addMSecs(-50);
    QTest::newRow("no fraction") << u"2025-03-01 09:30:00"_s << t0.addMSecs(-250);
    // Missing seconds count as zero, and so does a missing fraction.
    QTest::newRow("no seconds") << u"2025-03-01 09:30"_s << t0.addMSecs(-250);
    QTest::newRow("empty") << QString() << QDateTime();
    QTest::newRow("garbage") << u"soon"_s << QDateTime();
    QTest::newRow("bad month") << u"2025-13-01 09:30:00.000"_s << QDateTime();
    // A zone suffix is refused, matching storageTimestamp's output, which has none.
    QTest::newRow("trailing zone") << u"2025-03-01 09:30:00.000Z"_s << QDateTime();
    QTest::newRow("dot without digits") << u"2025-03-01 09:30:00."_s << QDateTime();
}

void TestModel::storageTimestamps()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, time);
    const auto parsed = parseStorageTimestamp(text);
    // Parsing must succeed exactly when the row's expected time is valid.
    QCOMPARE(parsed.has_value(), time.isValid());
    if (parsed) {
        QCOMPARE(*parsed, time);
        // Every parsed value must carry the UTC time spec.
        QCOMPARE(parsed->timeSpec(), Qt::UTC);
    }
    // Writing converts to UTC and always has milliseconds.
    QCOMPARE(storageTimestamp(t0.toOffsetFromUtc(-5 * 3600)), u"2025-03-01 09:30:00.250"_s);
    // A three-digit year gains a leading zero, and 6 ms is written as .006.
    QCOMPARE(storageTimestamp(QDateTime(QDate(987, 1, 2), QTime(3, 4, 5, 6), Qt::UTC)), u"0987-01-02 03:04:05.006"_s);
}

QTEST_GUILESS_MAIN(TestModel)
#include "tst_model.moc"
