// Decoding rules on synthetic logits: suppression and timestamp rules, token choice, the
// fallback decisions, and word timing by alignment.
#include "Decoding.h"
#include "Words.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace kavrin::whisper;

namespace {
// A banned token's log probability must equal this value.
constexpr float kNegInf = -std::numeric_limits<float>::infinity();

// A small vocabulary laid out like a multilingual one: text 0..9, specials, timestamps.
FilterConfig smallConfig()
{
    // Ids run as text 0..9 with the blank at 3, end of text 10, start 11, language slots 12..111,
    // control tokens 112..117, and 101 timestamps from 118.
    FilterConfig c;
    auto& s = c.special;
    s.eot = 10;
    s.sot = 11;
    // The hundred language slots after sot are suppressed as a block; keep the rest beyond.
    s.translate = 112;
    s.transcribe = 113;
    s.startOfLm = 114;
    s.startOfPrev = 115;
    s.noSpeech = 116;
    s.noTimestamps = 117;
    s.timestampBegin = 118;
    s.languageCount = 100;
    c.nVocab = 118 + 101; // timestamps 0.00 .. 2.00 s
    c.blankId = 3;
    // A first timestamp is capped at 1.0 s, which is 50 steps of 0.02 s, so beg + 50 is the last
    // one allowed at the first step.
    c.maxInitialTimestamp = 1.0f;
    return c;
}

TokenData tok(int id)
{
    // History tokens carry only an id.
    TokenData t;
    t.id = id;
    return t;
}
} // namespace

class TestWhisperDecoding : public QObject {
    Q_OBJECT
private slots:
    void logitRules_data();
    void logitRules();
    void timestampsWinOverText();
    void temperatureScalesLogits();
    void greedyAndSampling();
    void fallbackDecisions_data();
    void fallbackDecisions();
    void compressionRatioOfText();
    void alignmentFollowsTheCheapestPath();
    void wordsGroupTokensAtSpaces();
};

void TestWhisperDecoding::logitRules_data()
{
    QTest::addColumn<QList<int>>("history"); // token ids sampled so far in the window
    QTest::addColumn<bool>("hasTimestamp");
    QTest::addColumn<int>("seekDelta");
    QTest::addColumn<QList<int>>("allowed"); // ids that must stay finite
    QTest::addColumn<QList<int>>("banned");  // ids that must be -inf
    const int beg = 118;
    // At the first step the blank, the end of text, the special and language ids, and timestamps
    // past beg + 50 (the 1.0 s cap) are banned.
    QTest::newRow("first step") << QList<int>{} << false << 0 << QList<int>{0, 5, 9, beg, beg + 50}
                                << QList<int>{10, 3, beg + 51, beg + 100, 11, 12, 111, 112, 116, 117};
    // After one text token, the end of text, the blank and timestamps are open, while the start
    // and control tokens stay banned.
    QTest::newRow("after text") << QList<int>{5} << false << 0 << QList<int>{0, 3, 10, beg, beg + 100}
                                << QList<int>{11, 113, 115, 117};
    // A lone timestamp after text must be followed by a second timestamp or the end, so text is
    // banned, and so is any timestamp below beg + 20.
    QTest::newRow("after text then timestamp: a pair or the end")
        << QList<int>{5, beg + 20} << true << 40 << QList<int>{10, beg + 20, beg + 60} << QList<int>{0, 5, 9, beg + 19};
    // Two timestamps in a row close a pair, so the next token is text or the end.
    QTest::newRow("after a timestamp pair: no third timestamp")
        << QList<int>{5, beg + 20, beg + 20} << true << 40 << QList<int>{0, 5, 10} << QList<int>{beg, beg + 20, beg + 100};
    // With beg + 30 as the last timestamp in the window, earlier ones are banned and beg + 30
    // itself stays allowed.
    QTest::newRow("timestamps never go back")
        << QList<int>{beg + 30, 4, 5} << true << 60 << QList<int>{beg + 30, beg + 31, 5, 10} << QList<int>{beg, beg + 29};
}

void TestWhisperDecoding::logitRules()
{
    QFETCH(QList<int>, history);
    QFETCH(bool, hasTimestamp);
    QFETCH(int, seekDelta);
    QFETCH(QList<int>, allowed);
    QFETCH(QList<int>, banned);
    const FilterConfig c = smallConfig();
    std::vector<TokenData> tokens;
    for (int id : history)
        tokens.push_back(tok(id));
    // Text a little more likely than any single timestamp, so no rule but the tested ones fires.
    std::vector<float> logits(std::size_t(c.nVocab), 0.0f);
    for (int i = 0; i < 10; ++i)
        logits[std::size_t(i)] = 5.0f;
    logits[10] = 6.0f;
    std::vector<float> logprobs, probs;
    // processLogits fills logprobs and probs; a banned id must show -inf in the first and 0 in the
    // second.
    processLogits(logits, c, DecoderPosition{&tokens, hasTimestamp, seekDelta}, 0.0f, logprobs, probs);
    for (int id : allowed)
        QVERIFY2(std::isfinite(logprobs[std::size_t(id)]) && probs[std::size_t(id)] > 0, qPrintable(QString::number(id)));
    for (int id : banned)
        QVERIFY2(logprobs[std::size_t(id)] == kNegInf && probs[std::size_t(id)] == 0, qPrintable(QString::number(id)));
}

void TestWhisperDecoding::timestampsWinOverText()
{
    const FilterConfig c = smallConfig();
    std::vector<TokenData> tokens{tok(5)};
    std::vector<float> logits(std::size_t(c.nVocab), 0.0f);
    // One text token at 2.0 against 101 timestamps at 0: exp(2) = 7.4 < 101.
    logits[4] = 2.0f;
    std::vector<float> logprobs, probs;
    processLogits(logits, c, DecoderPosition{&tokens, false, 0}, 0.0f, logprobs, probs);
    QCOMPARE(logprobs[4], kNegInf);
    QCOMPARE(probs[10], 0.0f); // the end of text is text here too
    // Timestamps keep a nonzero probability.
    QVERIFY(probs[118] > 0);

    // At 5.0 (exp(5) = 148 > 101) the text token stays.
    std::vector<float> logits2(std::size_t(c.nVocab), 0.0f);
    logits2[4] = 5.0f;
    processLogits(logits2, c, DecoderPosition{&tokens, false, 0}, 0.0f, logprobs, probs);
    QVERIFY(probs[4] > 0);
}

void TestWhisperDecoding::temperatureScalesLogits()
{
    const FilterConfig c = smallConfig();
    std::vector<TokenData> tokens{tok(5)};
    // Every other id sits at -30, so the two compared ids dominate the distribution.
    std::vector<float> logits(std::size_t(c.nVocab), -30.0f);
    logits[1] = 4.0f;
    logits[2] = 2.0f;
    std::vector<float> logprobs, probs;
    processLogits(logits, c, DecoderPosition{&tokens, false, 0}, 0.5f, logprobs, probs);
    // At temperature 0.5 the gap of 2 becomes 4.
    QVERIFY(std::abs((logprobs[1] - logprobs[2]) - 4.0f) < 1e-4f);
}

void TestWhisperDecoding::greedyAndSampling()
{
    const int beg = 6;
    // Ids 6 and 7 are timestamps because beg is 6. Greedy choice picks text id 1; the best
    // timestamp is 6 at 0.2, the timestamp mass is 0.2 + 0.1 = 0.3, and so pt = 0.2 / 0.3 = 2/3.
    std::vector<float> probs{0.1f, 0.3f, 0.3f, 0.0f, 0.0f, 0.0f, 0.2f, 0.1f};
    std::vector<float> logprobs(probs.size());
    for (std::size_t i = 0; i < probs.size(); ++i)
        logprobs[i] = probs[i] > 0 ? std::log(probs[i]) : kNegInf;
    std::mt19937 rng(1);
    // Passing true picks greedily; false samples among the top k, where k is the fifth argument.
    const TokenData g = sampleToken(probs, logprobs, beg, true, 5, rng);
    QCOMPARE(g.id, 1); // tie between 1 and 2 goes to the lower id
    QCOMPARE(g.tid, 6);
    QVERIFY(std::abs(g.pt - 2.0f / 3.0f) < 1e-5f);
    QVERIFY(std::abs(g.ptsum - 0.3f) < 1e-5f);
    QCOMPARE(g.plog, logprobs[1]);

    // A chosen timestamp is its own timestamp.
    std::vector<float> tsProbs{0.1f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.2f, 0.7f};
    const TokenData t = sampleToken(tsProbs, logprobs, beg, true, 5, rng);
    QCOMPARE(t.id, 7);
    QCOMPARE(t.tid, 7);
    // pt is the chosen timestamp's own probability, 0.7, not its share of the timestamp mass, 0.7
    // / 0.9.
    QCOMPARE(t.pt, 0.7f);

    // Top-2 sampling draws only the two best, about in proportion.
    std::vector<int> counts(probs.size(), 0);
    for (int i = 0; i < 4000; ++i)
        ++counts[std::size_t(sampleToken(probs, logprobs, beg, false, 2, rng).id)];
    // Ids 1 and 2 both hold 0.3, so about 2000 draws each are expected; the 1700 floor leaves room
    // for chance.
    QCOMPARE(counts[1] + counts[2], 4000);
    QVERIFY(counts[1] > 1700 && counts[2] > 1700);
    // Top-5 reaches the others too, never a zero-probability token.
    std::fill(counts.begin(), counts.end(), 0);
    for (int i = 0; i < 4000; ++i)
        ++counts[std::size_t(sampleToken(probs, logprobs, beg, false, 5, rng).id)];
    // The top five are ids 1, 2, 6, 0 and 7. Ids 3 to 5 have probability 0 and must never be
    // drawn.
    QVERIFY(counts[0] > 0 && counts[6] > 0 && counts[7] > 0);
    QCOMPARE(counts[3] + counts[4] + counts[5], 0);
}

void TestWhisperDecoding::fallbackDecisions_data()
{
    QTest::addColumn<double>("avgLogProb");
    QTest::addColumn<double>("compression");
    QTest::addColumn<double>("firstToken");
    QTest::addColumn<double>("noSpeech");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<bool>("fallback");
    QTest::addColumn<bool>("silence");
    // The columns are the average log probability, the compression ratio, the first token's log
    // probability, the no-speech probability and whether the decoder failed, followed by the
    // expected fallback and silence verdicts.
    QTest::newRow("confident speech") << -0.3 << 1.6 << -0.2 << 0.01 << false << false << false;
    QTest::newRow("repetitive text") << -0.3 << 2.6 << -0.2 << 0.01 << false << true << false;
    // A ratio equal to 2.4 does not exceed the threshold, so there is no fallback.
    QTest::newRow("compression at the threshold") << -0.3 << 2.4 << -0.2 << 0.01 << false << false << false;
    QTest::newRow("unlikely tokens") << -1.2 << 1.6 << -0.2 << 0.01 << false << true << false;
    // A first token at -1.6 falls below -1.5 and asks for another try.
    QTest::newRow("unlikely first token") << -0.3 << 1.6 << -1.6 << 0.01 << false << true << false;
    // No-speech 0.7 is above 0.6 and the average is below -1.0, so the window counts as silence,
    // which is dropped instead of retried.
    QTest::newRow("silence: dropped, not retried") << -1.2 << 1.6 << -0.2 << 0.7 << false << false << true;
    // A high no-speech probability alone is not silence when the text averages -0.5.
    QTest::newRow("no-speech token but confident text") << -0.5 << 1.6 << -0.2 << 0.9 << false << false << false;
    // Silence takes precedence over the repetitive ratio of 3.0, so there is no fallback.
    QTest::newRow("silence but repetitive") << -1.5 << 3.0 << -0.2 << 0.9 << false << false << true;
    QTest::newRow("decoder gave up") << -0.3 << 1.6 << -0.2 << 0.01 << true << true << false;
}

void TestWhisperDecoding::fallbackDecisions()
{
    QFETCH(double, avgLogProb);
    QFETCH(double, compression);
    QFETCH(double, firstToken);
    QFETCH(double, noSpeech);
    QFETCH(bool, failed);
    QFETCH(bool, fallback);
    QFETCH(bool, silence);
    const DecodeQuality q{avgLogProb, compression, firstToken, noSpeech, failed};
    const TranscribeParams p; // the application's thresholds: 2.4, -1.0, -1.5, 0.6
    QCOMPARE(needsFallback(q, p), fallback);
    QCOMPARE(isNoSpeech(q, p), silence);

    // Without thresholds only a decoder failure asks for another try.
    TranscribeParams none;
    // Resetting an optional threshold turns off its check.
    none.compressionRatioThreshold.reset();
    none.logProbThreshold.reset();
    none.firstTokenLogProbThreshold.reset();
    none.noSpeechThreshold.reset();
    QCOMPARE(needsFallback(q, none), failed);
    QVERIFY(!isNoSpeech(q, none));
}

void TestWhisperDecoding::compressionRatioOfText()
{
    // Empty text has a ratio of 0.
    QCOMPARE(compressionRatio(""), 0.0);
    std::string loop;
    // The same phrase repeated 40 times compresses well enough to exceed 2.4.
    for (int i = 0; i < 40; ++i)
        loop += " and then we went home";
    QVERIFY(compressionRatio(loop) > 2.4);
    const std::string speech = " So I started the interview by asking about her first year at the clinic, "
                               "which she described as chaotic but formative.";
    QVERIFY(compressionRatio(speech) < 2.0);
}

void TestWhisperDecoding::alignmentFollowsTheCheapestPath()
{
    // Three tokens over ten frames; token k is cheap over frames [starts[k], starts[k+1]).
    const int rows = 3, cols = 10;
    // Token 0 is cheap on frames 0..1, token 1 on frames 2..6, and token 2 on frames 7..9.
    const int starts[] = {0, 2, 7, 10};
    std::vector<float> cost(std::size_t(rows * cols), 1.0f);
    for (int r = 0; r < rows; ++r)
        for (int c = starts[r]; c < starts[r + 1]; ++c)
            cost[std::size_t(r * cols + c)] = -1.0f;
    const auto path = dtwPath(cost, rows, cols);
    // The path starts at the top left and ends at the bottom right, and each step moves by 0 or 1
    // along each axis.
    QCOMPARE(path.front(), std::make_pair(0, 0));
    QCOMPARE(path.back(), std::make_pair(rows - 1, cols - 1));
    for (std::size_t i = 1; i < path.size(); ++i) {
        QVERIFY(path[i].first - path[i - 1].first <= 1 && path[i].first >= path[i - 1].first);
        QVERIFY(path[i].second - path[i - 1].second <= 1 && path[i].second >= path[i - 1].second);
    }
    // rowStarts gives the first frame of each row on the path, which matches the cheap spans.
    QCOMPARE(rowStarts(path, rows), (std::vector<int>{0, 2, 7}));

    // A single row and a single column are aligned trivially.
    QCOMPARE(rowStarts(dtwPath({0.5f}, 1, 1), 1), std::vector<int>{0});
    // With a single frame, all three rows start at 0.
    QCOMPARE(rowStarts(dtwPath({0.f, 0.f, 0.f}, 3, 1), 3), (std::vector<int>{0, 0, 0}));
}

void TestWhisperDecoding::wordsGroupTokensAtSpaces()
{
    // Each token holds its text, start, end and probability, and a leading space opens a new word.
    const std::vector<TimedToken> tokens{{" inter", 1.0f, 1.2f, 0.9f}, {"view", 1.2f, 1.5f, 0.4f},
                                         {" with", 1.5f, 1.7f, 0.8f},  {",", 1.7f, 1.8f, 0.5f},
                                         {" Dr", 2.0f, 2.2f, 1.0f},    {".", 2.2f, 2.3f, 1.0f}};
    const auto words = groupWords(tokens, false);
    QCOMPARE(words.size(), std::size_t(3));
    QCOMPARE(words[0].text, std::string(" interview"));
    QCOMPARE(words[0].start, 1.0f);
    QCOMPARE(words[0].end, 1.5f);
    QVERIFY(std::abs(words[0].probability - 0.6f) < 1e-5f); // geometric mean of 0.9 and 0.4
    // The comma has no leading space, so it joins the word " with".
    QCOMPARE(words[1].text, std::string(" with,"));
    // " Dr" and "." form one word, which ends at the period's 2.3.
    QCOMPARE(words[2].text, std::string(" Dr."));
    QCOMPARE(words[2].end, 2.3f);
    // Languages written without spaces: one word per token.
    QCOMPARE(groupWords(tokens, true).size(), tokens.size());
    // An empty token list gives no words.
    QVERIFY(groupWords({}, false).empty());
}

QTEST_GUILESS_MAIN(TestWhisperDecoding)
#include "tst_whisper_decoding.moc"
