// The REFI-QDA project as another analysis tool imports it, read back by our own reader of the
// exchange format (RefiQdaReader, written from the format's rules, not from the exporter): a
// project with hard text and hard shapes, checked for what an importer would misplace or drop.

#include "ExternalTool.h"
#include "Records.h"
#include "RefiQdaReader.h"

#include <kavrin/export/RefiQdaExport.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace kavrin;
using namespace kavrin::test;

namespace {

const QString schemaPath = QStringLiteral(KAVRIN_FIXTURES_DIR "/refi-qda/Project.xsd");
const QString mediaFixture = QStringLiteral(KAVRIN_FIXTURES_DIR "/speech/jfk.wav");

qint64 ms(double seconds) { return qRound64(seconds * 1000); }

} // namespace

class RefiQdaExchangeTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_clip; // a small video file of the project

    Recording m_interview = recording("Interview 1 — Ana & Ben");
    Recording m_clipRecording = recording("Clip ✂ <video>");
    Recording m_missing = recording("Focus group, media gone");
    Recording m_untranscribed = recording("Not yet transcribed");
    Speaker m_ana = speaker("Ana 🌱", m_interview.id);
    // Two codes of one name, one more differing only in case, and one of their numbered form.
    Code m_trust = code("Trust");
    Code m_trustAgain = code("Trust", "A second code of the same name.");
    Code m_trustLower = code("trust");
    Code m_trustTwo = code("Trust (2)");
    Code m_friction = code("Friction");
    // Overlapping (0.5–5 then 4–6), stored out of time order (3–3.5 after them), an empty
    // segment, line ends of every kind, emoji, combining marks, right-to-left script.
    QList<Segment> m_segments{
        segment(0, 0.5, 5, "Grüße! 😀 We started 👩‍👩‍👧 in 🇩🇪, naïve café.", m_ana.id, false,
                m_interview.id),
        segment(1, 4, 6, "Line one\r\nline two\rline three\nline four", std::nullopt, false, m_interview.id),
        segment(2, 3, 3.5, "e\u0301 and 東京 and عربي — 👍🏽 <b>&amp;</b>", m_ana.id, false, m_interview.id),
        segment(3, 7, 8, "", std::nullopt, false, m_interview.id),
        segment(4, 8, 9, "Ends in a CR\r", std::nullopt, false, m_interview.id),
        segment(5, 9, 10.25, "Coded twice the same way", std::nullopt, false, m_interview.id),
        segment(0, 1, 2, "In the clip 🎬", std::nullopt, false, m_clipRecording.id),
        segment(0, 1, 2, "Without its media\r\nstill coded", std::nullopt, false, m_missing.id),
    };
    QList<CodeAssignment> m_assignments{
        assignment(m_trust, m_segments[0]),
        assignment(m_friction, m_segments[0], CodeAssignmentStatus::accepted, CodeAssignmentSource::aiSuggested,
                   QStringLiteral("Mentions \"the team\" <always>.")),
        assignment(m_trustAgain, m_segments[1]),
        assignment(m_trustLower, m_segments[2]),
        assignment(m_trustTwo, m_segments[2]),
        assignment(m_friction, m_segments[3]), // empty: nothing to select
        assignment(m_friction, m_segments[4]),
        assignment(m_trust, m_segments[5]),
        assignment(m_trust, m_segments[5]), // the same coding stored twice
        assignment(m_friction, m_segments[5], CodeAssignmentStatus::rejected, CodeAssignmentSource::aiSuggested),
        assignment(m_trustAgain, m_segments[5], CodeAssignmentStatus::pending, CodeAssignmentSource::aiSuggested),
        assignment(m_friction, m_segments[6]),
        assignment(m_trust, m_segments[7]),
    };

    RefiQdaSnapshot snapshot()
    {
        m_clipRecording.sourceKind = SourceKind::video;
        m_untranscribed.status = RecordingStatus::imported;
        const auto of = [this](const Recording& recording) { return segmentsOf(m_segments, recording); };
        return RefiQdaSnapshot{
            "Study: \"Work & Trust\"",
            QUuid("{6f1d3c2a-9b7e-4d5f-8a21-0c3e5b7d9f11}"),
            "Dr. Ana Müller",
            {m_trust, m_trustAgain, m_trustLower, m_trustTwo, m_friction},
            {
                {m_interview, of(m_interview), {m_ana}, mediaFixture},
                {m_clipRecording, of(m_clipRecording), {}, m_clip},
                {m_missing, of(m_missing), {}, m_dir.filePath("gone/original.wav")},
                {m_untranscribed, {}, {}, mediaFixture},
            },
            m_assignments,
        };
    }

    QdpxProject exportAndRead(const RefiQdaSnapshot& project, const QString& name, RefiQdaExportResult* result = nullptr)
    {
        const QString path = m_dir.filePath(name + ".qdpx");
        const RefiQdaExportResult written = RefiQdaExport::write(project, path, NameOrder(QLocale(QLocale::English)));
        if (result)
            *result = written;
        return readQdpx(path, m_dir.filePath(name));
    }

    static const QdpxSource* sourceNamed(const QdpxProject& project, const QString& name)
    {
        for (const QdpxSource& source : project.sources)
            if (source.name == name)
                return &source;
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_clip = m_dir.filePath("clip.mp4");
        QFile clip(m_clip);
        QVERIFY(clip.open(QIODevice::WriteOnly));
        clip.write(QByteArray(4096, '\x42'));
    }

    void validatesAgainstTheSchema()
    {
        const QdpxProject project = exportAndRead(snapshot(), "schema");
        QVERIFY2(project.problems.isEmpty(), qPrintable(project.problems.join('\n')));
        const ToolResult valid = runTool("xmllint",
                                         {"--noout", "--schema", schemaPath, project.unpackedFolder + "/project.qde"});
        KAVRIN_REQUIRE_TOOL_OK(valid);
    }

    // Each recording appears once: with its media as the media source carrying the
    // transcript, without as a text source; one never transcribed not at all, and the
    // result says so.
    void eachRecordingOnce()
    {
        RefiQdaExportResult result;
        const QdpxProject project = exportAndRead(snapshot(), "once", &result);
        QVERIFY2(project.problems.isEmpty(), qPrintable(project.problems.join('\n')));
        QStringList sources;
        for (const QdpxSource& source : project.sources)
            sources << source.element + '|' + source.name + '|' + QString::number(source.transcripts.size());
        QCOMPARE(sources, (QStringList{"AudioSource|" + m_interview.displayName + "|1",
                                       "VideoSource|" + m_clipRecording.displayName + "|1",
                                       "TextSource|" + m_missing.displayName + "|0"}));
        QCOMPARE(result.mediaSources, 2);
        QCOMPARE(result.textSources, 1);
        QCOMPARE(result.recordingsWithoutMedia, QStringList{m_missing.displayName});
        QCOMPARE(result.recordingsNotTranscribed, QStringList{m_untranscribed.displayName});
        QVERIFY(result.recordingsWithLinkedMedia.isEmpty());
        // The packed media are the recordings' own files, byte for byte.
        const QdpxSource* audio = sourceNamed(project, m_interview.displayName);
        const QdpxSource* video = sourceNamed(project, m_clipRecording.displayName);
        QVERIFY(audio && video);
        QVERIFY(audio->path.startsWith("internal://") && audio->path.endsWith(".wav"));
        QVERIFY(video->path.startsWith("internal://") && video->path.endsWith(".mp4"));
        QCOMPARE(fileBytes(project.unpackedFolder + "/sources/" + audio->path.mid(11)), fileBytes(mediaFixture));
        QCOMPARE(fileBytes(project.unpackedFolder + "/sources/" + video->path.mid(11)), fileBytes(m_clip));
        // Text files carry LF line ends only, so a tool translating them shifts nothing.
        for (const QString& member : project.members)
            if (member.endsWith(".txt"))
                QVERIFY2(!fileBytes(project.unpackedFolder + '/' + member).contains('\r'), qPrintable(member));
    }

    // Every accepted coding once: on a recording with media as a transcript selection
    // covering exactly its segment's text and as a media selection of exactly its time; on
    // one without as a text selection of its text. An empty segment's coding and the second
    // of two identical ones are not written; rejected and pending suggestions are counted.
    void codingsCoverTheirSegments()
    {
        RefiQdaExportResult result;
        const QdpxProject project = exportAndRead(snapshot(), "codings", &result);
        QVERIFY2(project.problems.isEmpty(), qPrintable(project.problems.join('\n')));

        QHash<QUuid, Segment> segments;
        for (const Segment& segment : m_segments)
            segments.insert(segment.id, segment);
        // What the sources must hold: each source with the code and the text, and with the
        // code and the times.
        QStringList expectedText;
        QStringList expectedTimes;
        QSet<std::pair<QUuid, QUuid>> seen;
        for (const CodeAssignment& assignment : m_assignments) {
            const Segment& segment = segments[assignment.segmentId];
            if (assignment.status != CodeAssignmentStatus::accepted || segment.text.isEmpty()
                || seen.contains({assignment.segmentId, assignment.codeId}))
                continue;
            seen.insert({assignment.segmentId, assignment.codeId});
            const QString source = qdpxGuid(segment.recordingId) + '|' + qdpxGuid(assignment.codeId) + '|';
            expectedText << source + withLineFeeds(segment.text);
            if (segment.recordingId != m_missing.id)
                expectedTimes << source + QString::number(ms(segment.start)) + '-' + QString::number(ms(segment.end));
        }
        QStringList foundText;
        QStringList foundTimes;
        for (const auto& [source, selection] : project.allSelections()) {
            QCOMPARE(selection->codings.size(), 1);
            const QString prefix = source->guid + '|' + selection->codings.first().codeGuid + '|';
            if (selection->element == u"AudioSelection" || selection->element == u"VideoSelection") {
                QCOMPARE(selection->element,
                         QString::fromLatin1(source->element == u"VideoSource" ? "VideoSelection" : "AudioSelection"));
                foundTimes << prefix + QString::number(selection->start) + '-' + QString::number(selection->end);
            } else {
                QCOMPARE(selection->element, QString::fromLatin1(source->element == u"TextSource" ? "PlainTextSelection"
                                                                                                  : "TranscriptSelection"));
                foundText << prefix + selection->text;
            }
        }
        for (QStringList* list : {&expectedText, &expectedTimes, &foundText, &foundTimes})
            list->sort();
        QCOMPARE(foundText, expectedText);
        QCOMPARE(foundTimes, expectedTimes);
        QCOMPARE(result.selections, 9);
        QCOMPARE(result.emptySelections, 1);
        QCOMPARE(result.rejectedSuggestions, 1);
        QCOMPARE(result.pendingSuggestions, 1);

        // The AI rationale stays with the coding in both forms.
        int described = 0;
        for (const auto& [source, selection] : project.allSelections())
            if (!selection->description.isEmpty()) {
                QCOMPARE(selection->description, QStringLiteral("Mentions \"the team\" <always>."));
                ++described;
            }
        QCOMPARE(described, 2);
    }

    // A synchronised transcript's points never run backwards in time or in the text, though
    // its segments overlap and are stored out of time order.
    void syncPointsIncrease()
    {
        const QdpxProject project = exportAndRead(snapshot(), "sync");
        QVERIFY2(project.problems.isEmpty(), qPrintable(project.problems.join('\n')));
        const QdpxSource* audio = sourceNamed(project, m_interview.displayName);
        QVERIFY(audio);
        QCOMPARE(audio->transcripts.size(), 1);
        const QList<QdpxSyncPoint>& points = audio->transcripts.first().syncPoints;
        QVERIFY(points.size() >= 2 * 6);
        for (qsizetype i = 0; i < points.size(); ++i) {
            QVERIFY(points[i].timeStamp && points[i].position);
            if (i == 0)
                continue;
            QVERIFY2(*points[i].timeStamp >= *points[i - 1].timeStamp, qPrintable(QString::number(i)));
            QVERIFY2(*points[i].position >= *points[i - 1].position, qPrintable(QString::number(i)));
        }
        QVERIFY(*points.last().position <= audio->transcripts.first().text.size());
    }

    // Every selection and coding names its creator, the one user (named as asked, not after
    // the login), and when it was made: the assignment's time.
    void creatorsAndDates()
    {
        const QdpxProject project = exportAndRead(snapshot(), "creators");
        QVERIFY2(project.problems.isEmpty(), qPrintable(project.problems.join('\n')));
        QCOMPARE(project.users.size(), 1);
        const QString user = project.users.keys().first();
        QCOMPARE(project.users.value(user), QStringLiteral("Dr. Ana Müller"));
        QCOMPARE(project.creatingUserGuid, user);
        const auto check = [&](const QString& what, const QString& creator, const QString& time) {
            QVERIFY2(creator == user, qPrintable(what + " creator " + creator));
            QVERIFY2(QDateTime::fromString(time, Qt::ISODate) == fixedTime(), qPrintable(what + " time " + time));
        };
        const auto selections = project.allSelections();
        QVERIFY(!selections.isEmpty());
        for (const auto& [source, selection] : selections) {
            check(selection->element + ' ' + selection->guid, selection->creatingUser, selection->creationDateTime);
            for (const QdpxCoding& coding : selection->codings)
                check("Coding " + coding.guid, coding.creatingUser, coding.creationDateTime);
        }

        // Without a name given, the user is the "Researcher".
        RefiQdaSnapshot unnamed = snapshot();
        unnamed.userName = QStringLiteral("  ");
        const QdpxProject anonymous = exportAndRead(unnamed, "unnamed");
        QCOMPARE(anonymous.users.values(), QStringList{QStringLiteral("Researcher")});
    }

    // Codes of one name stay apart under distinct names, each keeping its codings.
    void repeatedCodeNamesStayApart()
    {
        const QdpxProject project = exportAndRead(snapshot(), "names");
        QVERIFY2(project.problems.isEmpty(), qPrintable(project.problems.join('\n')));
        QHash<QString, QString> names;
        QSet<QString> folded;
        for (const QdpxCode& code : project.codes) {
            names.insert(code.guid, code.name);
            QVERIFY2(!folded.contains(code.name.toCaseFolded()), qPrintable(code.name));
            folded.insert(code.name.toCaseFolded());
        }
        QCOMPARE(names.size(), 5);
        // Each keeps its own name or has a number added to it; a name given once is kept.
        int numbered = 0;
        for (const Code* code : {&m_trust, &m_trustAgain, &m_trustLower, &m_trustTwo, &m_friction}) {
            const QString name = names.value(qdpxGuid(code->id));
            if (name == code->name)
                continue;
            QVERIFY2(name.startsWith(code->name + QStringLiteral(" (")) && name.endsWith(u')'), qPrintable(name));
            ++numbered;
        }
        QCOMPARE(numbered, 2);
        QCOMPARE(names.value(qdpxGuid(m_trustTwo.id)), QStringLiteral("Trust (2)"));
        QCOMPARE(names.value(qdpxGuid(m_friction.id)), QStringLiteral("Friction"));
    }

    // Two exports of the same project give the same GUIDs for the same things.
    void sameGuidsAgain()
    {
        const QdpxProject first = exportAndRead(snapshot(), "again1");
        const QdpxProject second = exportAndRead(snapshot(), "again2");
        QVERIFY2(first.problems.isEmpty(), qPrintable(first.problems.join('\n')));
        QVERIFY(first.guids.size() > 20);
        QCOMPARE(second.guids, first.guids);
    }

    // Media over the format's 2 GiB cap for a packed file is linked where it lies, and the
    // result says so; below it, packed. The large file is sparse: nothing reads it.
    void largeMediaIsLinked_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("linked");
        QTest::newRow("small, packed") << qint64(4096) << false;
        QTest::newRow("one byte over the cap, linked") << RefiQdaExport::internalFileLimit + 1 << true;
        QTest::newRow("over 4 GiB, linked") << qint64(5) * 1024 * 1024 * 1024 << true;
    }
    void largeMediaIsLinked()
    {
        QFETCH(qint64, size);
        QFETCH(bool, linked);
        QTemporaryDir media;
        const QString path = media.filePath("long interview.wav");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(size));
        file.close();

        RefiQdaSnapshot project = snapshot();
        project.recordings = {{m_interview, {m_segments[0]}, {m_ana}, path}};
        RefiQdaExportResult result;
        const QString name = QStringLiteral("large%1").arg(size);
        const QdpxProject read = exportAndRead(project, name, &result);
        QVERIFY2(read.problems.isEmpty(), qPrintable(read.problems.join('\n')));
        QCOMPARE(read.sources.size(), 1);
        const QdpxSource& source = read.sources.first();
        QCOMPARE(source.element, QStringLiteral("AudioSource"));
        QCOMPARE(source.transcripts.size(), 1);
        if (linked) {
            QCOMPARE(source.path, "absolute://" + QFileInfo(path).absoluteFilePath());
            QCOMPARE(result.recordingsWithLinkedMedia, QStringList{m_interview.displayName});
            QVERIFY(QFileInfo(m_dir.filePath(name + ".qdpx")).size() < 1024 * 1024);
            QCOMPARE(read.members.filter(".wav"), QStringList());
        } else {
            QVERIFY(source.path.startsWith("internal://"));
            QVERIFY(result.recordingsWithLinkedMedia.isEmpty());
            QCOMPARE(read.members.filter(".wav").size(), 1);
        }
        const ToolResult valid = runTool("xmllint", {"--noout", "--schema", schemaPath, read.unpackedFolder + "/project.qde"});
        KAVRIN_REQUIRE_TOOL_OK(valid);
    }
};

QTEST_GUILESS_MAIN(RefiQdaExchangeTest)
#include "tst_refi_qda_exchange.moc"
