#include "Records.h"

#include <kavrin/export/MethodologyReportFormatter.h>

#include <QTest>

using namespace kavrin;
using namespace kavrin::test;

namespace {

const QString disclosure = QStringLiteral(
    "## 4. AI Assistance Disclosure\n\n"
    "All AI-generated coding suggestions were reviewed, evaluated, and explicitly accepted or rejected by the human "
    "researcher. The AI acted solely as an assistant to surface potential themes, while the researcher maintained "
    "full editorial control and final decision-making authority over the codebook and all code assignments.\n\n"
    "## 5. Data Provenance\n\n"
    "This project was conducted using a local-first architecture. All audio processing, transcription, and "
    "AI-assisted coding were performed entirely on-device. No research data, audio files, or transcripts were "
    "transmitted to cloud services or third-party APIs, ensuring strict data privacy and confidentiality. The entire "
    "project is archived as a single, self-contained file.\n");

QString render(const MethodologyReportData& data)
{
    return MethodologyReportFormatter::markdown(data, NameOrder(QLocale(QLocale::English, QLocale::UnitedStates)));
}

} // namespace

class MethodologyReportTest : public QObject {
    Q_OBJECT

private slots:
    void emptyProject()
    {
        const MethodologyReportData data{Project{"Empty Study", "", {}}, {}, {}, {}};
        QCOMPARE(render(data),
                 QStringLiteral("# Methodology Report: Empty Study\n\n"
                                "## 1. Project Overview\n\n"
                                "- **Total Recordings**: 0\n"
                                "- **Total Audio Duration**: 0m\n"
                                "- **Transcription Engine**: Whisper + x-vector diarizer (processed entirely on-device)\n\n"
                                "## 2. Codebook\n\n"
                                "*No codes defined.*\n\n"
                                "## 3. Coding Process\n\n"
                                "- **Total Coding Actions**: 0\n"
                                "- **Manual Coding**: 0 (0%)\n"
                                "- **AI-Suggested Coding**: 0 (0%)\n"
                                "- **Researcher Decision Rate**: 100% (All AI suggestions require explicit researcher "
                                "approval or rejection)\n"
                                "- **Local Model Used**: Local LLM via Ollama\n\n")
                     + disclosure);
    }

    // Two manual and one pending AI suggestion; a code with accepted, pending and rejected
    // assignments; a deleted code whose assignment still counts; Markdown left unescaped.
    void countsOrderAndFormats()
    {
        const Code trust = code("trust *core*", "Relying on _others_",
                                QDateTime(QDate(2026, 3, 1), QTime(23, 30), QTimeZone(3600)));
        const Code anxiety = code("Anxiety", "", QDateTime(QDate(2026, 3, 1), QTime(0, 30), QTimeZone(7200)));
        const Code deleted = code("Deleted");
        const Segment s = segment(0, 0, 1, "x");
        MethodologyReportData data{
            Project{"Study # 1", "", {}},
            {recording("a", 1800), recording("b", 1830, "whisper-base"), recording("c", 0.9, "other")},
            {trust, anxiety},
            {assignment(trust, s), assignment(trust, s, CodeAssignmentStatus::rejected),
             assignment(deleted, s, CodeAssignmentStatus::accepted),
             assignment(trust, s, CodeAssignmentStatus::pending, CodeAssignmentSource::aiSuggested)},
        };
        QCOMPARE(render(data),
                 QStringLiteral("# Methodology Report: Study # 1\n\n"
                                "## 1. Project Overview\n\n"
                                "- **Total Recordings**: 3\n"
                                "- **Total Audio Duration**: 1h 0m\n"
                                "- **Transcription Engine**: Whisper + x-vector diarizer (processed entirely on-device)\n\n"
                                "## 2. Codebook\n\n"
                                "### Anxiety\n"
                                "- **Definition**: \n"
                                "- **Created**: February 28, 2026\n"
                                "- **Usage Count (Accepted)**: 0\n\n"
                                "### trust *core*\n"
                                "- **Definition**: Relying on _others_\n"
                                "- **Created**: March 1, 2026\n"
                                "- **Usage Count (Accepted)**: 1\n\n"
                                "## 3. Coding Process\n\n"
                                "- **Total Coding Actions**: 4\n"
                                "- **Manual Coding**: 3 (75.0%)\n"
                                "- **AI-Suggested Coding**: 1 (25.0%)\n"
                                "  - **AI Suggestion Acceptance Rate**: 0.0%\n"
                                "- **Researcher Decision Rate**: 100% (All AI suggestions require explicit researcher "
                                "approval or rejection)\n"
                                "- **Local Model Used**: whisper-base\n\n")
                     + disclosure);
    }

    void percentages_data()
    {
        QTest::addColumn<int>("manual");
        QTest::addColumn<int>("aiAccepted");
        QTest::addColumn<int>("aiRejected");
        QTest::addColumn<QString>("expectedLines");
        QTest::newRow("two thirds") << 2 << 0 << 1
                                    << "- **Manual Coding**: 2 (66.7%)\n- **AI-Suggested Coding**: 1 (33.3%)\n"
                                       "  - **AI Suggestion Acceptance Rate**: 0.0%\n";
        QTest::newRow("all AI, two of three accepted")
            << 0 << 2 << 1
            << "- **Manual Coding**: 0 (0.0%)\n- **AI-Suggested Coding**: 3 (100.0%)\n"
               "  - **AI Suggestion Acceptance Rate**: 66.7%\n";
        QTest::newRow("manual only: no acceptance-rate line")
            << 1 << 0 << 0 << "- **Manual Coding**: 1 (100.0%)\n- **AI-Suggested Coding**: 0 (0.0%)\n- **Researcher";
    }
    void percentages()
    {
        QFETCH(int, manual);
        QFETCH(int, aiAccepted);
        QFETCH(int, aiRejected);
        QFETCH(QString, expectedLines);
        const Code c = code("C");
        const Segment s = segment(0, 0, 1, "x");
        MethodologyReportData data{Project{"P", "", {}}, {}, {c}, {}};
        for (int i = 0; i < manual; ++i)
            data.assignments << assignment(c, s);
        for (int i = 0; i < aiAccepted; ++i)
            data.assignments << assignment(c, s, CodeAssignmentStatus::accepted, CodeAssignmentSource::aiSuggested);
        for (int i = 0; i < aiRejected; ++i)
            data.assignments << assignment(c, s, CodeAssignmentStatus::rejected, CodeAssignmentSource::aiSuggested);
        const QString text = render(data);
        QVERIFY2(text.contains(expectedLines), qPrintable(text));
    }

    void duration_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << 0.0 << "0m";
        QTest::newRow("45 minutes") << 2700.0 << "45m";
        QTest::newRow("seconds are dropped below an hour") << 3599.9 << "59m";
        QTest::newRow("one hour") << 3630.0 << "1h 0m";
        QTest::newRow("2h 5m") << 7500.0 << "2h 5m";
        QTest::newRow("100 hours") << 360000.0 << "100h 0m";
    }
    void duration()
    {
        QFETCH(double, seconds);
        QFETCH(QString, expected);
        QCOMPARE(MethodologyReportFormatter::durationText(seconds), expected);
    }

    void dateIsLongUsEnglishInGmt()
    {
        QCOMPARE(MethodologyReportFormatter::dateText(QDateTime(QDate(2026, 12, 12), QTime(9, 0), QTimeZone::utc())),
                 QStringLiteral("December 12, 2026"));
        // 00:30 on 1 January two hours east of GMT is still the previous year in GMT.
        QCOMPARE(MethodologyReportFormatter::dateText(QDateTime(QDate(2027, 1, 1), QTime(0, 30), QTimeZone(7200))),
                 QStringLiteral("December 31, 2026"));
    }
};

QTEST_GUILESS_MAIN(MethodologyReportTest)
#include "tst_methodology_report.moc"
