// kavrin-export run as a program on real project bundles: every export compared with what the
// formatters make of the same stored records, the failures with their status and message, and
// the bundle left exactly as it was while the test keeps it open as the application would.

#include "Records.h"
#include "TestFiles.h"

#include <kavrin/data/QProjectBundle.h>
#include <kavrin/data/SampleProjectSeeder.h>
#include <kavrin/data/Sqlite.h>
#include <kavrin/export/CodeQuote.h>
#include <kavrin/export/CodedQuotesFormatter.h>
#include <kavrin/export/MethodologyReportFormatter.h>
#include <kavrin/export/RefiQdaExport.h>
#include <kavrin/export/Timecode.h>
#include <kavrin/export/TranscriptFormatter.h>
#include <kavrin/model/Uuid.h>

#include <QCryptographicHash>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <optional>

using namespace kavrin;
using namespace kavrin::test;
using kavrin::testing::entriesOf;
using kavrin::testing::readFile;

namespace {

// Outcome of one exporter run; exitCode stays -1 when the program did not start, timed out or
// crashed, so it never equals an expected status.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the program at the path built in as KAVRIN_EXPORT_PROGRAM, allowing 60 s. On failure to
// start or a timeout it kills and waits, then returns only QProcess's error text in err, with out
// left empty.
Run runExporter(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(KAVRIN_EXPORT_PROGRAM), arguments);
    Run run;
    if (!process.waitForStarted() || !process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        run.err = process.errorString().toUtf8();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// Every file of a folder (hidden ones too) with a digest of its bytes, to see that nothing
// in a bundle changed.
QMap<QString, QByteArray> folderState(const QString& folder)
{
    QMap<QString, QByteArray> state;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        // The key is the path relative to the folder; the value is "folder" for directories or the
        // hex SHA-256 of a file's bytes. Comparing two maps therefore catches changed content and
        // added or removed entries.
        state.insert(QDir(folder).relativeFilePath(path),
                     info.isDir() ? QByteArray("folder")
                                  : QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex());
    }
    return state;
}

// The inputs of every export as the store holds them, read straight from the database.
struct Stored {
    // report and qdpx dereference this without a check, so the database must hold a project.
    std::optional<Project> project;
    QList<Recording> recordings;
    QList<Speaker> speakers;
    QList<Segment> segments;
    QList<Code> codes;
    QList<CodeAssignment> assignments;
    QUuid projectId;

    // Everything is read once here; later changes to the database are not seen by this snapshot.
    explicit Stored(const KavrinDatabase& db)
        : project(db.fetchProject()), recordings(db.fetchAllRecordings()), speakers(db.fetchAllSpeakers()),
          segments(db.fetchAllSegments()), codes(db.fetchAllCodes()), assignments(db.fetchAllCodeAssignments()),
          projectId(db.fetchProjectId())
    {
    }

    // Returns the first recording with exactly this display name in store order. qFatal aborts the
    // whole test run when none exists, so fixture names must match.
    Recording recording(const QString& name) const
    {
        for (const Recording& r : recordings) {
            if (r.displayName == name)
                return r;
        }
        qFatal("no recording %s in the fixture", qPrintable(name));
    }
    // Same lookup for codes: first exact name match, or abort.
    Code code(const QString& name) const
    {
        for (const Code& c : codes) {
            if (c.name == name)
                return c;
        }
        qFatal("no code %s in the fixture", qPrintable(name));
    }
    // Keeps, in order, the items of any type with a recordingId that belong to one recording; used
    // for segments and speakers.
    template<class T>
    static QList<T> of(const QList<T>& all, const QUuid& recordingId)
    {
        QList<T> mine;
        for (const T& item : all) {
            if (item.recordingId == recordingId)
                mine.append(item);
        }
        return mine;
    }

    QByteArray transcript(const QString& name, const QString& format) const
    {
        const Recording r = recording(name);
        const QList<Segment> s = of(segments, r.id);
        const QList<Speaker> p = of(speakers, r.id);
        // Any format other than docx, srt and vtt, "txt" included, yields plain text. Only docx
        // takes the display name and returns bytes directly; the others are UTF-8 encoded.
        if (format == QStringLiteral("docx"))
            return TranscriptFormatter::docx(r.displayName, s, p);
        if (format == QStringLiteral("srt"))
            return TranscriptFormatter::srt(s, p).toUtf8();
        if (format == QStringLiteral("vtt"))
            return TranscriptFormatter::vtt(s, p).toUtf8();
        return TranscriptFormatter::plainText(s, p).toUtf8();
    }
    QByteArray quotesOf(const Code& c) const
    {
        // The code's quotes are gathered across all stored records, turned into rows under the
        // code's name and written as CSV.
        return CodedQuotesFormatter::csv(
                   CodedQuotesFormatter::codeQuoteRows(c.name, codeQuotes(c.id, assignments, segments, recordings, speakers)))
            .toUtf8();
    }
    QByteArray audit() const
    {
        // The audit trail covers every code and assignment, whatever their status.
        return CodedQuotesFormatter::csv(
                   CodedQuotesFormatter::auditTrailRows(codes, assignments, segments, recordings, speakers))
            .toUtf8();
    }
    QByteArray report() const
    {
        return MethodologyReportFormatter::markdown(MethodologyReportData{*project, recordings, codes, assignments}).toUtf8();
    }
    // The archive the exporter makes for this snapshot, written beside the tool's.
    QByteArray qdpx(const QString& bundlePath, const QString& coder, const QString& scratchPath) const
    {
        RefiQdaSnapshot snapshot;
        snapshot.projectTitle = project->title;
        snapshot.userName = coder;
        snapshot.codes = codes;
        snapshot.assignments = assignments;
        snapshot.projectId = projectId;
        for (const Recording& r : recordings) {
            // Each entry starts with the recording's segments and speakers, an empty media path
            // and mediaRefused false.
            RefiQdaRecording entry{r, of(segments, r.id), of(speakers, r.id), {}, false};
            // Only recordings with a stored original get a media lookup. An empty path from
            // mediaPathIn marks the media as refused.
            if (!r.originalRelpath.isEmpty()) {
                entry.mediaPath = QProjectBundle::mediaPathIn(bundlePath, r.originalRelpath);
                entry.mediaRefused = entry.mediaPath.isEmpty();
            }
            snapshot.recordings.append(entry);
        }
        // The archive is written to scratchPath and read back. Comparing bytes with the tool's
        // output relies on the writer producing the same bytes for the same snapshot.
        RefiQdaExport::write(snapshot, scratchPath);
        return readFile(scratchPath);
    }
};

// A study with what name lookup and the formats meet: speakers and none, text that CSV,
// SubRip and WebVTT treat specially, names that differ only in letter case, names used twice,
// a recording never transcribed, media present and missing, decisions in every status.
struct StudyBundle {
    // The temporary folder is removed with the StudyBundle. bundle is optional because it can only
    // be created in the constructor body, once path is known.
    QTemporaryDir dir;
    QString path;
    std::optional<QProjectBundle> bundle;

    StudyBundle()
    {
        path = dir.filePath(QStringLiteral("Study.qproj"));
        bundle = QProjectBundle::create(path, Project{QStringLiteral("Onboarding Study"), {}, {}}, QStringLiteral("0.1.0"));
        const KavrinDatabase& db = bundle->database();

        Recording interview3 = recording(QStringLiteral("Interview 3"), 95);
        // Interview 3 is the only recording with media. Its originalRelpath points into its media
        // directory, where a 4096-byte file is written so mediaPathIn finds it; any write failure
        // aborts the run.
        interview3.originalRelpath = QStringLiteral("media/%1/original.wav").arg(uuidText(interview3.id));
        QDir().mkpath(bundle->mediaDirectory(interview3.id));
        QFile media(bundle->mediaDirectory(interview3.id) + QStringLiteral("/original.wav"));
        if (!media.open(QIODevice::WriteOnly) || media.write(QByteArray(4096, '\x11')) != 4096)
            qFatal("media fixture not written");
        media.close();
        // Interview 4 and interview 4 differ only in letter case, the two Focus group recordings
        // share an exact name, and Pilot is marked imported and gets no segments.
        const Recording upper = recording(QStringLiteral("Interview 4"));
        const Recording lower = recording(QStringLiteral("interview 4"));
        const Recording groupA = recording(QStringLiteral("Focus group"));
        const Recording groupB = recording(QStringLiteral("Focus group"));
        Recording pilot = recording(QStringLiteral("Pilot"));
        pilot.status = RecordingStatus::imported;
        for (const Recording& r : {interview3, upper, lower, groupA, groupB, pilot})
            db.insertRecording(r);

        const Speaker ana = speaker(QStringLiteral("Ana"), interview3.id);
        const Speaker ben = speaker(QStringLiteral("Ben, the lead"), interview3.id);
        db.insertSpeaker(ana);
        db.insertSpeaker(ben);
        // Segments 0–2 belong to Interview 3: a formula-like "=", quotes, tag-like text, "&" and
        // an emoji, then a CRLF blank line in a segment ending at 3700.5 s, past one hour.
        // Segments 3, 4 and 5 go to the two Interview 4 recordings and the first Focus group; the
        // second Focus group gets none.
        const QList<Segment> segments{
            segment(0, 0.0, 4.25, QStringLiteral("So, what stood out?"), ana.id, false, interview3.id),
            segment(1, 4.5, 12.0, QStringLiteral("=SUM(A1) is how I \"add\" <b>things</b> & more 😀"), ben.id, false,
                    interview3.id),
            segment(2, 12.0, 3700.5, QStringLiteral("First line\r\n\r\nafter a blank line"), std::nullopt, true, interview3.id),
            segment(0, 1.0, 2.0, QStringLiteral("Upper case four."), std::nullopt, false, upper.id),
            segment(0, 1.0, 2.0, QStringLiteral("Lower case four."), std::nullopt, false, lower.id),
            segment(0, 0.0, 1.0, QStringLiteral("Group A speaks."), std::nullopt, false, groupA.id),
        };
        for (const Segment& s : segments)
            db.insertSegment(s);

        // Friction's description holds Markdown emphasis; the two Duplicate codes share a name;
        // Unused gets no assignments.
        const Code friction = code(QStringLiteral("Friction"), QStringLiteral("Where the tool *gets in the way*."));
        const Code trust = code(QStringLiteral("Trust"));
        const Code duplicateA = code(QStringLiteral("Duplicate"));
        const Code duplicateB = code(QStringLiteral("Duplicate"));
        const Code unused = code(QStringLiteral("Unused"));
        for (const Code& c : {friction, trust, duplicateA, duplicateB, unused})
            db.insertCode(c);
        for (const CodeAssignment& a : {
                 // Friction gets three quotes with the default status, including an explicitly
                 // accepted AI suggestion, plus one rejected suggestion. Trust gets one pending
                 // suggestion (the undecided one the qdpx notes report) and one default. Only the
                 // first Duplicate is assigned.
                 assignment(friction, segments[1]),
                 assignment(friction, segments[2], CodeAssignmentStatus::accepted, CodeAssignmentSource::aiSuggested,
                            QStringLiteral("Says the tool, \"slows\" them")),
                 assignment(friction, segments[3]),
                 assignment(friction, segments[0], CodeAssignmentStatus::rejected, CodeAssignmentSource::aiSuggested,
                            QStringLiteral("A question, not an answer")),
                 assignment(trust, segments[4], CodeAssignmentStatus::pending, CodeAssignmentSource::aiSuggested,
                            QStringLiteral("Maybe")),
                 assignment(trust, segments[5]),
                 assignment(duplicateA, segments[5]),
             })
            db.insertCodeAssignment(a);
    }
};

// The sample project a new user is offered, in a bundle of its own.
struct SampleBundle {
    QTemporaryDir dir;
    QString path;
    std::optional<QProjectBundle> bundle;

    SampleBundle()
    {
        path = dir.filePath(QStringLiteral("Sample.qproj"));
        bundle = QProjectBundle::create(path, Project{QStringLiteral("Sample Project"), {}, {}}, QStringLiteral("0.1.0"));
        // The bundle's database is filled with the sample project's records by
        // SampleProjectSeeder.
        SampleProjectSeeder().seed(bundle->database());
    }
};

// The bytes an export should hold, from the stored records, the bundle's path and a scratch
// folder for files the expectation writes itself.
using Expectation = std::function<QByteArray(const Stored&, const QString& bundlePath, const QString& scratch)>;

// How a run names its output: a file in the scratch folder, or "-" for standard output.
constexpr auto toStdout = "-";

} // namespace

// Lets the std::function expectations travel through a QTest data column.
Q_DECLARE_METATYPE(Expectation)

class ExportCliTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void exportsMatchTheFormatters_data();
    void exportsMatchTheFormatters();
    void sampleProjectExportsMatchTheFormatters();
    void listNamesRecordingsAndCodes();
    void failures_data();
    void failures();
    void forceReplacesAnExistingFile();
    void olderDatabaseIsRefusedAndLeftAsItWas();
    void helpAndVersion();

private:
    // Built once and shared by every row and test. Sharing is sound because each export is checked
    // to leave the bundle's files unchanged.
    std::unique_ptr<StudyBundle> m_study;
    // Holds the outputs of exportsMatchTheFormatters. Every row writes a distinct file name, since
    // an existing output without --force is refused with status 7.
    QTemporaryDir m_scratch;
};

void ExportCliTest::initTestCase()
{
    // Stops at once if the exporter was not built where the test expects it, rather than failing
    // every row.
    QVERIFY(QFileInfo(QStringLiteral(KAVRIN_EXPORT_PROGRAM)).isExecutable());
    m_study = std::make_unique<StudyBundle>();
    QVERIFY(m_scratch.isValid());
}

// Arguments after the bundle path, the output's name ("-": standard output), and the bytes
// expected from the formatters.

void ExportCliTest::exportsMatchTheFormatters_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("output");
    QTest::addColumn<Expectation>("expected");

    // Name and format are captured by value, so the returned expectation outlives this function.
    const auto transcript = [](const QString& name, const QString& format) -> Expectation {
        return [=](const Stored& s, const QString&, const QString&) { return s.transcript(name, format); };
    };
    for (const char* format : {"txt", "srt", "vtt", "docx"})
        QTest::addRow("transcript %s", format) << QStringList{QStringLiteral("--transcript"), QStringLiteral("Interview 3"),
                                                              QStringLiteral("--format"), QString::fromLatin1(format)}
                                               << QStringLiteral("out.%1").arg(QString::fromLatin1(format))
                                               << transcript(QStringLiteral("Interview 3"), QString::fromLatin1(format));
    // Without --format the exporter takes the format from the extension, here ".SRT" in upper
    // case.
    QTest::newRow("format taken from the file's extension")
        << QStringList{QStringLiteral("--transcript"), QStringLiteral("Interview 3")} << QStringLiteral("named.SRT")
        << transcript(QStringLiteral("Interview 3"), QStringLiteral("srt"));
    // An explicit --format, in any letter case, wins over the ".txt" extension, so the file holds
    // WebVTT.
    QTest::newRow("format upper case") << QStringList{QStringLiteral("--transcript"), QStringLiteral("Interview 3"),
                                                      QStringLiteral("--format"), QStringLiteral("VTT")}
                                       << QStringLiteral("upper.txt")
                                       << transcript(QStringLiteral("Interview 3"), QStringLiteral("vtt"));
    QTest::newRow("transcript to standard output")
        << QStringList{QStringLiteral("--transcript"), QStringLiteral("Interview 3"), QStringLiteral("--format"),
                       QStringLiteral("txt")}
        << QString::fromLatin1(toStdout) << transcript(QStringLiteral("Interview 3"), QStringLiteral("txt"));
    // "interview 4" matches one recording exactly and another ignoring case; the exact match is
    // taken, not reported as ambiguous.
    QTest::newRow("exact name before letter case")
        << QStringList{QStringLiteral("--transcript"), QStringLiteral("interview 4"), QStringLiteral("--format"),
                       QStringLiteral("txt")}
        << QStringLiteral("lower.txt") << transcript(QStringLiteral("interview 4"), QStringLiteral("txt"));
    // Ignoring case, "INTERVIEW 3" matches only Interview 3, so it resolves to that recording.
    QTest::newRow("name in another letter case when only one matches")
        << QStringList{QStringLiteral("--transcript"), QStringLiteral("INTERVIEW 3"), QStringLiteral("--format"),
                       QStringLiteral("txt")}
        << QStringLiteral("case.txt") << transcript(QStringLiteral("Interview 3"), QStringLiteral("txt"));
    // "<id Focus group>" is replaced by the first Focus group's id before the run, the same
    // recording Stored::recording returns.
    QTest::newRow("ambiguous name settled by id")
        << QStringList{QStringLiteral("--transcript"), QStringLiteral("<id Focus group>"), QStringLiteral("--format"),
                       QStringLiteral("txt")}
        << QStringLiteral("group.txt") << transcript(QStringLiteral("Focus group"), QStringLiteral("txt"));

    QTest::newRow("quotes by name") << QStringList{QStringLiteral("--quotes"), QStringLiteral("Friction")}
                                    << QStringLiteral("friction.csv")
                                    << Expectation([](const Stored& s, const QString&, const QString&) {
                                           return s.quotesOf(s.code(QStringLiteral("Friction")));
                                       });
    // "unused" finds "Unused" ignoring case. The code has no quotes, yet the expected CSV must
    // still not be empty, as exportsMatchTheFormatters checks.
    QTest::newRow("quotes of a code without accepted ones")
        << QStringList{QStringLiteral("--quotes"), QStringLiteral("unused")} << QStringLiteral("unused.csv")
        << Expectation(
               [](const Stored& s, const QString&, const QString&) { return s.quotesOf(s.code(QStringLiteral("Unused"))); });
    // The id of the first Duplicate settles the shared name; the expectation looks up that same
    // first code.
    QTest::newRow("quotes of a duplicate name by id")
        << QStringList{QStringLiteral("--quotes"), QStringLiteral("<id Duplicate>")} << QStringLiteral("duplicate.csv")
        << Expectation([](const Stored& s, const QString&, const QString&) {
               return s.quotesOf(s.code(QStringLiteral("Duplicate")));
           });
    QTest::newRow("audit trail") << QStringList{QStringLiteral("--audit")} << QStringLiteral("audit.csv")
                                 << Expectation([](const Stored& s, const QString&, const QString&) { return s.audit(); });
    QTest::newRow("report") << QStringList{QStringLiteral("--report")} << QStringLiteral("report.md")
                            << Expectation([](const Stored& s, const QString&, const QString&) { return s.report(); });
    QTest::newRow("report to standard output")
        << QStringList{QStringLiteral("--report")} << QString::fromLatin1(toStdout)
        << Expectation([](const Stored& s, const QString&, const QString&) { return s.report(); });
    QTest::newRow("qdpx with the coder named")
        << QStringList{QStringLiteral("--qdpx"), QStringLiteral("--coder"), QStringLiteral("Dr. Jo Field")}
        << QStringLiteral("named.qdpx") << Expectation([](const Stored& s, const QString& bundle, const QString& scratch) {
               return s.qdpx(bundle, QStringLiteral("Dr. Jo Field"), scratch + QStringLiteral("/expected-named.qdpx"));
           });
    // Without --coder the archive names "Researcher" as its user. The expected archive goes to a
    // scratch name distinct from the exporter's output.
    QTest::newRow("qdpx with the default coder")
        << QStringList{QStringLiteral("--qdpx")} << QStringLiteral("default.qdpx")
        << Expectation([](const Stored& s, const QString& bundle, const QString& scratch) {
               return s.qdpx(bundle, QStringLiteral("Researcher"), scratch + QStringLiteral("/expected-default.qdpx"));
           });
}

void ExportCliTest::exportsMatchTheFormatters()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, output);
    QFETCH(Expectation, expected);

    // Read fresh for each row, so the expectation sees the same records the exporter reads.
    const Stored stored(m_study->bundle->database());
    // "<id NAME>" stands for the id of the first record of that name.
    for (QString& argument : arguments) {
        if (argument.startsWith(QStringLiteral("<id "))) {
            // mid(4) drops "<id " and chopped(1) drops ">": "<id Focus group>" becomes "Focus
            // group". With --quotes a code's id is used, otherwise a recording's.
            const QString name = argument.mid(4).chopped(1);
            argument = arguments.contains(QStringLiteral("--quotes")) ? uuidText(stored.code(name).id)
                                                                      : uuidText(stored.recording(name).id);
        }
    }
    // "-" is passed through as is; any other name becomes a file in the scratch folder.
    const QString outputPath = output == QString::fromLatin1(toStdout) ? output : m_scratch.filePath(output);
    const QMap<QString, QByteArray> before = folderState(m_study->path);

    // The bundle path comes first, then the row's options, then -o and the output.
    const Run run = runExporter(QStringList{m_study->path} + arguments + QStringList{QStringLiteral("-o"), outputPath});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    if (arguments.contains(QStringLiteral("--qdpx"))) {
        // Written, and said which recordings went without their media: only missing ones; and
        // what else was left out: the recording never transcribed, the undecided suggestions.
        const QString err = QString::fromUtf8(run.err);
        QVERIFY2(err.contains(QStringLiteral("“Focus group”")), qPrintable(err));
        QVERIFY2(!err.contains(QStringLiteral("“Interview 3”")), qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("“Pilot” hasn't been transcribed yet")), qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("undecided AI suggestions were left out")), qPrintable(err));
        // Every stderr line must carry the note prefix, so no warning or error slipped in.
        for (const QString& line : err.split(u'\n', Qt::SkipEmptyParts))
            QVERIFY2(line.startsWith(QStringLiteral("kavrin-export: note: ")), qPrintable(line));
    } else {
        // Exports other than qdpx must print nothing on stderr.
        QVERIFY2(run.err.isEmpty(), run.err.constData());
    }
    const QByteArray written = outputPath == QString::fromLatin1(toStdout) ? run.out : readFile(outputPath);
    // Computed after the run; the qdpx expectation writes its own archive into the scratch folder
    // under another name.
    const QByteArray want = expected(stored, m_study->path, m_scratch.path());
    // Keeps an empty output from passing against an empty expectation.
    QVERIFY(!want.isEmpty());
    QCOMPARE(written, want);
    // Read while the test holds the bundle open, as a window would; nothing in it changed.
    QCOMPARE(folderState(m_study->path), before);
    // The test's own bundle object must still report holding its lock after the exporter read the
    // bundle.
    QVERIFY(m_study->bundle->holdsLock());
}

void ExportCliTest::sampleProjectExportsMatchTheFormatters()
{
    SampleBundle sample;
    const Stored stored(sample.bundle->database());
    // Guards the loops below against passing with nothing compared.
    QVERIFY(!stored.recordings.isEmpty());
    QVERIFY(!stored.codes.isEmpty());
    QTemporaryDir out;
    // On failure this logs the exporter's stderr and returns empty bytes, so the comparison shows
    // a mismatch instead of reading a file that was never written.
    const auto exportTo = [&](QStringList arguments, const QString& file) {
        const QString path = out.filePath(file);
        const Run run = runExporter(QStringList{sample.path} + arguments + QStringList{QStringLiteral("-o"), path});
        if (run.exitCode != 0)
            qWarning("%s", run.err.constData());
        return run.exitCode == 0 ? readFile(path) : QByteArray();
    };
    for (const Recording& recording : stored.recordings) {
        for (const QString& format :
             QStringList{QStringLiteral("txt"), QStringLiteral("srt"), QStringLiteral("vtt"), QStringLiteral("docx")})
            QCOMPARE(exportTo({QStringLiteral("--transcript"), recording.displayName, QStringLiteral("--format"), format},
                              recording.displayName + u'.' + format),
                     stored.transcript(recording.displayName, format));
    }
    for (const Code& code : stored.codes)
        QCOMPARE(exportTo({QStringLiteral("--quotes"), code.name}, code.name + QStringLiteral(".csv")), stored.quotesOf(code));
    QCOMPARE(exportTo({QStringLiteral("--audit")}, QStringLiteral("audit.csv")), stored.audit());
    QCOMPARE(exportTo({QStringLiteral("--report")}, QStringLiteral("report.md")), stored.report());
    // No --coder is given, so the expected archive uses the default "Researcher".
    QCOMPARE(exportTo({QStringLiteral("--qdpx")}, QStringLiteral("sample.qdpx")),
             stored.qdpx(sample.path, QStringLiteral("Researcher"), out.filePath(QStringLiteral("expected.qdpx"))));
}

void ExportCliTest::listNamesRecordingsAndCodes()
{
    const Stored stored(m_study->bundle->database());
    // --list takes no -o and prints to standard output.
    const Run run = runExporter({m_study->path, QStringLiteral("--list")});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY(run.err.isEmpty());
    const auto line = [](QStringList fields) { return fields.join(u'\t'); };
    // The `which`th record of that name in store order.
    const auto rec = [&](const QString& name, int which = 0) {
        QList<Recording> named;
        for (const Recording& r : stored.recordings) {
            if (r.displayName == name)
                named.append(r);
        }
        // at() asserts when fewer than which + 1 recordings carry the name.
        const Recording& r = named.at(which);
        return line({QStringLiteral("recording"), uuidText(r.id), name, rawValue(r.status), shortTimecode(r.durationSeconds)});
    };
    const auto codeLine = [&](const QString& name, int which = 0) {
        QList<Code> named;
        for (const Code& c : stored.codes) {
            if (c.name == name)
                named.append(c);
        }
        const QUuid id = named.at(which).id;
        // Only accepted assignments are counted; rejected and pending ones are left out of the
        // code's number.
        const auto accepted = std::count_if(
            stored.assignments.cbegin(), stored.assignments.cend(),
            [&](const CodeAssignment& a) { return a.codeId == id && a.status == CodeAssignmentStatus::accepted; });
        return line({QStringLiteral("code"), uuidText(id), name, QString::number(accepted)});
    };
    // Names in the user's order (letter case ignored, ties kept in store order).
    const QStringList expected{
        rec(QStringLiteral("Focus group"), 0),    rec(QStringLiteral("Focus group"), 1),
        rec(QStringLiteral("Interview 3")),       rec(QStringLiteral("Interview 4")),
        rec(QStringLiteral("interview 4")),       rec(QStringLiteral("Pilot")),
        codeLine(QStringLiteral("Duplicate"), 0), codeLine(QStringLiteral("Duplicate"), 1),
        codeLine(QStringLiteral("Friction")),     codeLine(QStringLiteral("Trust")),
        codeLine(QStringLiteral("Unused")),
    };
    QVERIFY(expected.at(8).endsWith(QStringLiteral("\t3"))); // Friction's three accepted quotes
    // Empty parts are skipped, so the final newline adds no line to compare.
    QCOMPARE(QString::fromUtf8(run.out).split(u'\n', Qt::SkipEmptyParts), expected);
}

void ExportCliTest::failures_data()
{
    // "<existing>" and "<scratch>" are replaced as well, in failures().
    QTest::addColumn<QStringList>("arguments"); // "<study>" and "<out>" stand for paths
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message"); // a part of the one line on stderr

    const QString study = QStringLiteral("<study>");
    const QString out = QStringLiteral("<out>");
    const QString o = QStringLiteral("-o");
    const QString transcript = QStringLiteral("--transcript");
    const QString format = QStringLiteral("--format");
    const QString txt = QStringLiteral("txt");

    // The statuses used here are 2 usage, 3 project cannot be opened, 4 not found, 5 output not
    // writable, 6 ambiguous name and 7 output exists, as the help text lists them.
    QTest::newRow("no arguments") << QStringList{} << 2 << QStringLiteral("No project given");
    QTest::newRow("no export chosen") << QStringList{study, o, out} << 2 << QStringLiteral("Choose exactly one");
    QTest::newRow("two exports") << QStringList{study, QStringLiteral("--audit"), QStringLiteral("--report"), o, out} << 2
                                 << QStringLiteral("Choose exactly one");
    QTest::newRow("unknown option") << QStringList{study, QStringLiteral("--audits"), o, out} << 2
                                    << QStringLiteral("Unknown option");
    QTest::newRow("missing -o") << QStringList{study, QStringLiteral("--audit")} << 2 << QStringLiteral("add -o FILE");
    QTest::newRow("bad format")
        << QStringList{study, transcript, QStringLiteral("Interview 3"), format, QStringLiteral("pdf"), o, out} << 2
        << QStringLiteral("“pdf” is not a transcript format");
    // "<out>" ends in ".csv", which names no transcript format, so without --format the exporter
    // cannot choose one.
    QTest::newRow("no format and no telling extension")
        << QStringList{study, transcript, QStringLiteral("Interview 3"), o, out} << 2 << QStringLiteral("Which format?");
    QTest::newRow("format for another export") << QStringList{study, QStringLiteral("--audit"), format, txt, o, out} << 2
                                               << QStringLiteral("--format applies to --transcript only");
    QTest::newRow("coder without qdpx")
        << QStringList{study, QStringLiteral("--report"), QStringLiteral("--coder"), QStringLiteral("Jo"), o, out} << 2
        << QStringLiteral("--coder applies to --qdpx only");
    // A qdpx archive must go to a file; "-" for standard output is a usage error.
    QTest::newRow("qdpx to standard output") << QStringList{study, QStringLiteral("--qdpx"), o, QStringLiteral("-")} << 2
                                             << QStringLiteral("written to a file only");
    QTest::newRow("list with an output file")
        << QStringList{study, QStringLiteral("--list"), o, out} << 2 << QStringLiteral("--list prints to standard output");

    QTest::newRow("missing bundle") << QStringList{QStringLiteral("<scratch>/Nowhere.qproj"), QStringLiteral("--audit"), o, out}
                                    << 3 << QStringLiteral("There is no project at");
    // The scratch folder exists but holds no bundle, so opening fails on the missing meta.json.
    QTest::newRow("folder that is no project") << QStringList{QStringLiteral("<scratch>"), QStringLiteral("--audit"), o, out}
                                               << 3 << QStringLiteral("is missing meta.json");

    QTest::newRow("no such recording") << QStringList{study, transcript, QStringLiteral("Interview 9"), format, txt, o, out}
                                       << 4 << QStringLiteral("No recording named “Interview 9”");
    // Pilot exists but has no segments, which is reported as not found (4), not as usage.
    QTest::newRow("recording not transcribed")
        << QStringList{study, transcript, QStringLiteral("Pilot"), format, txt, o, out} << 4
        << QStringLiteral("“Pilot” has no transcript yet");
    QTest::newRow("no such code") << QStringList{study, QStringLiteral("--quotes"), QStringLiteral("Frustration"), o, out}
                                  << 4 << QStringLiteral("No code named “Frustration”");
    // A well-formed id that matches no code is reported like an unknown name.
    QTest::newRow("unknown id") << QStringList{study, QStringLiteral("--quotes"),
                                               QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"), o, out}
                                << 4 << QStringLiteral("No code named");

    // The output's parent folders do not exist, so saving fails with status 5.
    QTest::newRow("unwritable output") << QStringList{study, QStringLiteral("--audit"), o,
                                                      QStringLiteral("<scratch>/no/such/folder/audit.csv")}
                                       << 5 << QStringLiteral("couldn't be saved");
    QTest::newRow("output is a folder") << QStringList{study, QStringLiteral("--report"), o, QStringLiteral("<scratch>")}
                                        << 5 << QStringLiteral("is a folder");
    // --force replaces files only; a folder at the output path is still refused.
    QTest::newRow("output is a folder, with --force")
        << QStringList{study, QStringLiteral("--qdpx"), o, QStringLiteral("<scratch>"), QStringLiteral("--force")} << 5
        << QStringLiteral("is a folder");
    // For qdpx, the message must name the file that couldn't be written.
    QTest::newRow("qdpx into a missing folder")
        << QStringList{study, QStringLiteral("--qdpx"), o, QStringLiteral("<scratch>/no/such/folder/study.qdpx")} << 5
        << QStringLiteral("study.qdpx");

    // " (<id>)" marks where each match's id appears; failures() checks the ids separately.
    QTest::newRow("ambiguous recording") << QStringList{study, transcript, QStringLiteral("Focus group"), format, txt,
                                                        o,     out}
                                         << 6 << QStringLiteral("“Focus group” names 2 recordings: “Focus group” (<id>)");
    // "INTERVIEW 4" matches both Interview 4 recordings ignoring case and neither exactly, so it
    // is ambiguous.
    QTest::newRow("ambiguous in letter case only")
        << QStringList{study, transcript, QStringLiteral("INTERVIEW 4"), format, txt, o, out} << 6
        << QStringLiteral("“INTERVIEW 4” names 2 recordings");
    QTest::newRow("ambiguous code") << QStringList{study, QStringLiteral("--quotes"), QStringLiteral("Duplicate"), o, out}
                                    << 6 << QStringLiteral("“Duplicate” names 2 codes");

    // The existing file must survive unchanged; failures() compares its bytes afterwards.
    QTest::newRow("output exists") << QStringList{study, QStringLiteral("--audit"), o, QStringLiteral("<existing>")} << 7
                                   << QStringLiteral("already exists. Add --force");
    QTest::newRow("qdpx output exists") << QStringList{study, QStringLiteral("--qdpx"), o, QStringLiteral("<existing>")} << 7
                                        << QStringLiteral("already exists. Add --force");
}

void ExportCliTest::failures()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    // A fresh scratch folder per row, so one row's files never affect another.
    QTemporaryDir scratch;
    const QString existing = scratch.filePath(QStringLiteral("existing.csv"));
    // A file with known content stands for an earlier export that must not be overwritten.
    const QByteArray kept("kept as it was\n");
    {
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kept);
    }
    const QString out = scratch.filePath(QStringLiteral("out.csv"));
    for (QString& argument : arguments) {
        argument.replace(QStringLiteral("<study>"), m_study->path);
        argument.replace(QStringLiteral("<out>"), out);
        argument.replace(QStringLiteral("<existing>"), existing);
        // "<scratch>" is replaced last; the earlier replacements do not produce it, so the order
        // does not matter for these rows.
        argument.replace(QStringLiteral("<scratch>"), scratch.path());
    }
    const QMap<QString, QByteArray> before = folderState(m_study->path);
    const QStringList scratchBefore = entriesOf(scratch.path());

    const Run run = runExporter(arguments);
    QCOMPARE(run.exitCode, exitCode);
    // A failing run must print nothing on standard output.
    QVERIFY(run.out.isEmpty());
    const QString err = QString::fromUtf8(run.err);
    // One line, the program's name first, naming the cause.
    QVERIFY2(err.startsWith(QStringLiteral("kavrin-export: ")), qPrintable(err));
    // Exactly one newline, at the end, so the message is a single line.
    QVERIFY2(err.endsWith(u'\n') && err.count(u'\n') == 1, qPrintable(err));
    QString wanted = message;
    // Every Focus group id must appear in the message. Then only the text before " (<id>)" is
    // matched, e.g. "“Focus group” names 2 recordings: “Focus group”".
    if (wanted.contains(QStringLiteral("<id>"))) {
        // Each match is listed with its id.
        const Stored stored(m_study->bundle->database());
        for (const Recording& r : stored.recordings) {
            if (r.displayName == QStringLiteral("Focus group"))
                QVERIFY2(err.contains(uuidText(r.id)), qPrintable(err));
        }
        wanted = wanted.section(QStringLiteral(" (<id>)"), 0, 0);
    }
    QVERIFY2(err.contains(wanted), qPrintable(err));
    // Nothing written anywhere: no output, no temporary file left, the existing file kept.
    QCOMPARE(entriesOf(scratch.path()), scratchBefore);
    QCOMPARE(readFile(existing), kept);
    QCOMPARE(folderState(m_study->path), before);
}

void ExportCliTest::forceReplacesAnExistingFile()
{
    // read before the loop; the exports only read the bundle, so one snapshot serves both kinds.
    const Stored stored(m_study->bundle->database());
    QTemporaryDir scratch;
    for (const QString& kind : {QStringLiteral("--report"), QStringLiteral("--qdpx")}) {
        // The output is named "report" or "qdpx", without an extension.
        const QString path = scratch.filePath(kind.mid(2));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("an older export\n");
        }
        const Run run = runExporter({m_study->path, kind, QStringLiteral("-o"), path, QStringLiteral("--force")});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        // Comparing the whole file shows the older content was fully replaced, not partly
        // overwritten.
        QCOMPARE(readFile(path), kind == QStringLiteral("--report")
                                     ? stored.report()
                                     : stored.qdpx(m_study->path, QStringLiteral("Researcher"),
                                                   scratch.filePath(QStringLiteral("expected.qdpx"))));
    }
}

void ExportCliTest::olderDatabaseIsRefusedAndLeftAsItWas()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Old.qproj"));
    {
        // The inner scope ends the bundle object before the exporter runs, so the test does not
        // hold it open.
        QProjectBundle bundle = QProjectBundle::create(path, Project{QStringLiteral("Old"), {}, {}}, QStringLiteral("0.1.0"));
        SampleProjectSeeder().seed(bundle.database());
        // As a previous version left it: its last migration not applied yet.
        bundle.database().dbQueue()->withConnection([](SqliteConnection& db) {
            db.execute(
                R"sql(DELETE FROM "kavrin_migrations" WHERE "rowid" = (SELECT max("rowid") FROM "kavrin_migrations"))sql");
        });
    }
    const QMap<QString, QByteArray> before = folderState(path);
    const Run run = runExporter({path, QStringLiteral("--audit"), QStringLiteral("-o"), dir.filePath(QStringLiteral("a.csv"))});
    // An unmigrated database counts as a project that cannot be opened, and the message points the
    // user to the application.
    QCOMPARE(run.exitCode, 3);
    QVERIFY2(run.err.contains("Open it in Kavrin once"), run.err.constData());
    // The exporter must not migrate or otherwise touch the older bundle, nor write the output.
    QCOMPARE(folderState(path), before);
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("a.csv"))));
}

void ExportCliTest::helpAndVersion()
{
    const Run help = runExporter({QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    const QString text = QString::fromUtf8(help.out);
    // Each option and every exit status from 2 to 8 must be described in the help text.
    for (const char* part : {"--transcript", "--quotes", "--audit", "--report", "--qdpx", "--coder", "--list", "--force",
                             "Exit status:", "2  usage", "3  the project cannot be opened", "4  not found",
                             "5  the output file could not be written", "6  the recording or code name is ambiguous",
                             "7  the output file exists", "8  the project's records could not be read"})
        QVERIFY2(text.contains(QString::fromUtf8(part)), part);

    const Run version = runExporter({QStringLiteral("--version")});
    QCOMPARE(version.exitCode, 0);
    // The version text must begin with the program's name.
    QVERIFY2(QString::fromUtf8(version.out).startsWith(QStringLiteral("kavrin-export ")), version.out.constData());
}

QTEST_GUILESS_MAIN(ExportCliTest)
#include "tst_export_cli.moc"
