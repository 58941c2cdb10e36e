// Decoding real media made with espeak-ng and ffmpeg into 16 kHz mono float samples.

#include "TestMedia.h"

#include <kavrin/audio/AudioDecoder.h>
#include <kavrin/model/CancellationError.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace kavrin;
using namespace kavrin::audio;

namespace {

// Computes the root mean square in double precision, and returns 0 for an empty vector rather than
// dividing by zero.
double rms(const std::vector<float>& samples)
{
    double sum = 0;
    for (float s : samples)
        sum += double(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

} // namespace

class AudioDecoderTest : public QObject {
    Q_OBJECT

private:
    // This directory holds all media generated for the test case and lives as long as the test
    // object.
    QTemporaryDir m_dir;
    QString m_speech;
    // The decoded speech.wav is the baseline that every other format's length and loudness is
    // measured against.
    std::vector<float> m_reference;

    QString path(const QString& name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_speech = path(QStringLiteral("speech.wav"));
        // The media helpers return an empty QString on success, so comparing with QString() also
        // shows their error text on failure.
        QCOMPARE(testing::makeSpeechWav(m_speech, QStringLiteral("Thank you for joining this interview. "
                                                                 "Could you tell me how your week went?")),
                 QString());
        m_reference = decodeAudioFile(m_speech);
        // The reference must hold more than two seconds of samples at kSampleRate.
        QVERIFY(m_reference.size() > 2 * kSampleRate);
    }

    // Every container and codec a researcher is likely to bring yields the same audio: the
    // same length (encoder padding trimmed) and the same loudness as the speech it was made from.
    void decodesEveryFormatToTheSameAudio_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QStringList>("codecArguments");
        QTest::newRow("wav 48 kHz stereo") << "stereo48k.wav" << QStringList{"-ar", "48000", "-ac", "2"};
        QTest::newRow("mp3") << "speech.mp3" << QStringList{"-c:a", "libmp3lame", "-b:a", "96k"};
        QTest::newRow("m4a aac") << "speech.m4a" << QStringList{"-c:a", "aac", "-b:a", "96k"};
        QTest::newRow("flac") << "speech.flac" << QStringList{"-c:a", "flac"};
        QTest::newRow("ogg opus") << "speech.ogg" << QStringList{"-c:a", "libopus", "-b:a", "48k"};
        QTest::newRow("mp4 with video") << "clip.mp4" << QStringList();
        QTest::newRow("upper-case extension") << "SPEECH.M4A" << QStringList{"-c:a", "aac"};
    }

    void decodesEveryFormatToTheSameAudio()
    {
        QFETCH(QString, fileName);
        QFETCH(QStringList, codecArguments);
        const QString file = path(fileName);
        const double referenceSeconds = double(m_reference.size()) / kSampleRate;
        // Only the mp4 row has no codec arguments. It is built by makeVideo, which puts the speech
        // under a video track of the reference's length.
        if (codecArguments.isEmpty())
            QCOMPARE(testing::makeVideo(file, m_speech, referenceSeconds), QString());
        else
            QCOMPARE(testing::encodeWith(m_speech, file, codecArguments), QString());

        const std::vector<float> samples = decodeAudioFile(file);
        const double seconds = double(samples.size()) / kSampleRate;
        // The decoded length may differ from the reference by under 0.08 s. The probed duration
        // below is allowed 0.15 s.
        QVERIFY2(std::abs(seconds - referenceSeconds) < 0.08,
                 qPrintable(QStringLiteral("%1 s against %2 s").arg(seconds).arg(referenceSeconds)));
        // A ratio of the two RMS values within 0.85 to 1.15 means the loudness stayed within about
        // 15 percent. An empty decode gives 0 and fails the check.
        const double loudness = rms(samples) / rms(m_reference);
        QVERIFY2(loudness > 0.85 && loudness < 1.15, qPrintable(QStringLiteral("loudness ratio %1").arg(loudness)));
        for (float s : samples)
            QVERIFY(std::isfinite(s));

        const double duration = probeMediaDuration(file);
        QVERIFY2(std::abs(duration - referenceSeconds) < 0.15,
                 qPrintable(QStringLiteral("duration %1 s against %2 s").arg(duration).arg(referenceSeconds)));
    }

    // A 16 kHz mono 16-bit WAV needs no resampling: every sample comes through as value / 32768.
    void wavAtTheTargetRateIsBitExact()
    {
        const QString file = QStringLiteral(KAVRIN_FIXTURES_DIR "/speech/jfk.wav");
        QFile wav(file);
        QVERIFY(wav.open(QIODevice::ReadOnly));
        const QByteArray bytes = wav.readAll();
        // The offset of "data" plus 8 skips the 4-byte chunk id and the 4-byte chunk size to reach
        // the first sample. If "data" is absent, indexOf returns -1, dataAt becomes 7, and the
        // next check fails.
        const int dataAt = bytes.indexOf("data") + 8;
        QVERIFY(dataAt > 8);
        const auto* pcm = reinterpret_cast<const qint16*>(bytes.constData() + dataAt);
        // Every byte after the data header is counted as 16-bit samples, two bytes each.
        const size_t count = size_t(bytes.size() - dataAt) / 2;

        const std::vector<float> samples = decodeAudioFile(file);
        QCOMPARE(samples.size(), count);
        for (size_t i = 0; i < count; ++i) {
            // Floats are compared exactly, and the first index that differs ends the test with
            // that index in the message.
            if (samples[i] != float(pcm[i]) / 32768.0f)
                QFAIL(qPrintable(QStringLiteral("sample %1 differs").arg(i)));
        }
        // For this file the probed duration must equal the sample count divided by kSampleRate
        // exactly.
        QCOMPARE(probeMediaDuration(file), double(count) / kSampleRate);
    }

    // What is not decodable audio fails with a sentence that names the file.
    void unreadableFilesFailNamingTheFile_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("expectedWords");
        QTest::addColumn<bool>("hasDuration");
        // The expected words are empty here, and contains("") always holds. So this row checks
        // only that the message names the file and ends with a period.
        QTest::newRow("text renamed .mp3") << "notes.mp3"
                                           << "" << false;
        QTest::newRow("empty file") << "empty.wav"
                                    << "is empty" << false;
        QTest::newRow("video without audio") << "silent film.mp4"
                                             << "has no audio track" << true;
        QTest::newRow("missing file") << "gone.m4a"
                                      << "could not be found" << false;
    }

    void unreadableFilesFailNamingTheFile()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, expectedWords);
        QFETCH(bool, hasDuration);
        const QString file = path(fileName);
        // Each row builds its own bad file. gone.m4a is never written, so that row decodes a
        // missing path.
        if (fileName == QLatin1String("notes.mp3"))
            QVERIFY(testing::writeFile(file, QByteArray("Interview notes\nAsk about the move in 2019.\n").repeated(40)));
        else if (fileName == QLatin1String("empty.wav"))
            QVERIFY(testing::writeFile(file, QByteArray()));
        else if (fileName == QLatin1String("silent film.mp4"))
            QCOMPARE(testing::makeVideo(file, QString(), 2.0), QString());

        try {
            decodeAudioFile(file);
            QFAIL("decoding succeeded");
        } catch (const AudioDecodingError& error) {
            QVERIFY2(error.description().contains(fileName), qPrintable(error.description()));
            QVERIFY2(error.description().contains(expectedWords), qPrintable(error.description()));
            QVERIFY(error.description().endsWith(QLatin1Char('.')));
        }

        // Only the video without audio still has a probeable duration, about 2 s within 0.2 s. For
        // every other row, probing must throw too.
        if (hasDuration) {
            QVERIFY(std::abs(probeMediaDuration(file) - 2.0) < 0.2);
        } else {
            QVERIFY_THROWS_EXCEPTION(AudioDecodingError, probeMediaDuration(file));
        }
    }

    // Audio past the limit (a second's grace for codec padding) ends decoding with a sentence
    // naming the file and the limit, before the rest of the file is decoded.
    void audioPastTheLimitIsRefused_data()
    {
        QTest::addColumn<double>("maxSeconds");
        QTest::addColumn<QString>("refusal");
        const QString jfk = QStringLiteral(KAVRIN_FIXTURES_DIR "/speech/jfk.wav"); // 11.0 s
        // jfk.wav is 11.0 s long. Limits of 5 and 9 s are refused, while 10 s plus the one-second
        // grace reaches 11 and is accepted, as is kMaxMediaSeconds.
        QTest::newRow("half the length") << 5.0
                                         << "jfk.wav is longer than 5 seconds, the longest recording Kavrin can "
                                            "transcribe.";
        QTest::newRow("past the grace") << 9.0
                                        << "jfk.wav is longer than 9 seconds, the longest recording Kavrin can "
                                           "transcribe.";
        QTest::newRow("within the grace") << 10.0 << "";
        QTest::newRow("the application's limit") << kMaxMediaSeconds << "";
    }

    void audioPastTheLimitIsRefused()
    {
        QFETCH(double, maxSeconds);
        QFETCH(QString, refusal);
        const QString file = QStringLiteral(KAVRIN_FIXTURES_DIR "/speech/jfk.wav");
        // The callback never asks to cancel, because ++polls < 0 stays false. It only counts how
        // often the full decode polls.
        int wholePolls = 0;
        const std::vector<float> whole = decodeAudioFile(file, [&] { return ++wholePolls < 0; });
        int polls = 0;
        try {
            const std::vector<float> samples = decodeAudioFile(
                file, [&] { return ++polls < 0; }, maxSeconds);
            // A row with an empty refusal must decode to exactly the unlimited result. A refused
            // row must have polled fewer times than the full decode, so decoding ended early.
            QVERIFY2(refusal.isEmpty(), "decoding succeeded");
            QCOMPARE(samples, whole);
        } catch (const MediaTooLongError& error) {
            QCOMPARE(error.description(), refusal);
            QVERIFY2(polls < wholePolls, qPrintable(QStringLiteral("%1 of %2 packets").arg(polls).arg(wholePolls)));
        }
    }

    // A header that claims far more than the file holds sizes the sample array no larger than
    // the limit allows, and the file still decodes to what it holds.
    void headerClaimingHoursReservesNoMoreThanTheLimit()
    {
        const QString file = path(QStringLiteral("claims 20 hours.flac"));
        // makeFlacClaiming builds a FLAC from jfk.wav whose header claims 20 hours. Probing
        // reports that claimed duration.
        QCOMPARE(testing::makeFlacClaiming(file, QStringLiteral(KAVRIN_FIXTURES_DIR "/speech/jfk.wav"), 20 * 3600.0),
                 QString());
        QCOMPARE(probeMediaDuration(file), 20 * 3600.0);
        const std::vector<float> samples = decodeAudioFile(file);
        // The decode still yields only the 11 seconds the file really holds.
        QCOMPARE(samples.size(), size_t(11 * kSampleRate));
        // Capacity may not exceed kMaxMediaSeconds plus one second of samples, plus one, no matter
        // what the header claims.
        QVERIFY2(samples.capacity() <= size_t((kMaxMediaSeconds + 1) * kSampleRate) + 1,
                 qPrintable(QStringLiteral("%1 samples reserved").arg(samples.capacity())));
    }

    void cancellationStopsDecoding()
    {
        int polls = 0;
        // The callback asks to cancel on its second call, so decoding must throw CancellationError
        // after exactly two polls.
        QVERIFY_THROWS_EXCEPTION(CancellationError, decodeAudioFile(m_speech, [&] { return ++polls > 1; }));
        QCOMPARE(polls, 2);
    }
};

QTEST_GUILESS_MAIN(AudioDecoderTest)
#include "tst_audio_decoder.moc"
