// The coordinator end to end on real bundles (SQLite on disk, media copied into media/),
// real media made with espeak-ng and ffmpeg, and scripted recognizer and diarizer.

#include "FutureFailure.h"
#include "ScriptedModels.h"
#include "TestMedia.h"
#include <HelperProcess.h>
#include <TestFiles.h>

#include <kavrin/audio/AudioDecoder.h>
#include <kavrin/data/QProjectBundle.h>
#include <kavrin/engine/DefaultTranscriptionEngine.h>
#include <kavrin/engine/TranscriptionCoordinator.h>
#include <kavrin/model/CancellationError.h>
#include <kavrin/model/Uuid.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace kavrin;
using namespace kavrin::testing;
using Kind = TranscriptionPhase::Kind;

namespace {

QByteArray fileHash(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

QUrl fileUrl(const QString& path) { return QUrl::fromLocalFile(path); }

// What a recording's transcript and coding look like in the store.
struct StoredTranscript {
    QList<Segment> segments;
    QList<Speaker> speakers;
    QList<DiarizationSegment> spans;
    QList<CodeAssignment> assignments;
    bool operator==(const StoredTranscript&) const = default;
};

StoredTranscript storedTranscript(const KavrinDatabase& database, const QUuid& recordingId)
{
    StoredTranscript stored;
    QSet<QUuid> segmentIds;
    for (const Segment& s : database.fetchAllSegments()) {
        if (s.recordingId == recordingId) {
            stored.segments.append(s);
            segmentIds.insert(s.id);
        }
    }
    for (const Speaker& s : database.fetchAllSpeakers()) {
        if (s.recordingId == recordingId)
            stored.speakers.append(s);
    }
    for (const DiarizationSegment& s : database.fetchAllDiarizationSegments()) {
        if (s.recordingId == recordingId)
            stored.spans.append(s);
    }
    for (const CodeAssignment& a : database.fetchAllCodeAssignments()) {
        if (segmentIds.contains(a.segmentId))
            stored.assignments.append(a);
    }
    return stored;
}

} // namespace

class TranscriptionCoordinatorTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_media;
    QString m_speechWav;
    QString m_speechM4a;
    QString m_clipMov;

    std::unique_ptr<QTemporaryDir> m_work;
    std::optional<QProjectBundle> m_bundle;
    std::shared_ptr<RecognizerScript> m_recognizer;
    std::shared_ptr<DiarizerScript> m_diarizer;
    std::unique_ptr<TranscriptionCoordinator> m_coordinator;

    const KavrinDatabase& database() const { return m_bundle->database(); }
    QString bundlePath() const { return m_work->filePath(QStringLiteral("Study.qproj")); }

    QString source(const QString& made, const QString& name) const
    {
        const QString path = m_work->filePath(QStringLiteral("sources/") + name);
        QDir().mkpath(QFileInfo(path).path());
        QFile::remove(path);
        return QFile::copy(made, path) ? path : QString();
    }

    Recording import(const QString& path) { return m_coordinator->importRecording(fileUrl(path), *m_bundle).result(); }

    // Hidden ones too: an import's staging folder counts.
    QStringList mediaFolders() const
    {
        return QDir(m_bundle->mediaRootPath()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    Recording transcribedRecordingWithCodes()
    {
        const Recording recording = import(source(m_speechWav, QStringLiteral("first.wav")));
        m_coordinator->transcribe(recording, *m_bundle).waitForFinished();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const Code code{QUuid::createUuid(),
                        QUuid::createUuid(),
                        QStringLiteral("Belonging"),
                        QStringLiteral("#AA3344"),
                        QString(),
                        now,
                        now};
        database().insertCode(code);
        const StoredTranscript stored = storedTranscript(database(), recording.id);
        database().insertCodeAssignment(CodeAssignment{QUuid::createUuid(), stored.segments[0].id, code.id,
                                                       CodeAssignmentSource::manual, CodeAssignmentStatus::accepted,
                                                       std::nullopt, now, now});
        database().insertCodeAssignment(CodeAssignment{QUuid::createUuid(), stored.segments[1].id, code.id,
                                                       CodeAssignmentSource::aiSuggested, CodeAssignmentStatus::pending,
                                                       QStringLiteral("Talks about home."), now, now});
        return *database().fetchRecording(recording.id);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_media.isValid());
        m_speechWav = m_media.filePath(QStringLiteral("speech.wav"));
        QCOMPARE(makeSpeechWav(m_speechWav, QStringLiteral("We moved here when I was seven. It felt like home quickly.")),
                 QString());
        m_speechM4a = m_media.filePath(QStringLiteral("speech.m4a"));
        QCOMPARE(encodeWith(m_speechWav, m_speechM4a, {QStringLiteral("-c:a"), QStringLiteral("aac")}), QString());
        m_clipMov = m_media.filePath(QStringLiteral("clip.mov"));
        QCOMPARE(makeVideo(m_clipMov, m_speechWav, 2.0), QString());
    }

    void init()
    {
        m_work = std::make_unique<QTemporaryDir>();
        QVERIFY(m_work->isValid());
        m_bundle = QProjectBundle::create(m_work->filePath(QStringLiteral("Study.qproj")),
                                          Project{QStringLiteral("Study"), QString(), {}}, QStringLiteral("0.1.0"));
        m_recognizer = std::make_shared<RecognizerScript>();
        m_recognizer->results = {RecognitionResult{{RecognizedSegment{0.0f, 1.5f, " We moved here when I was seven.", {}},
                                                    RecognizedSegment{1.6f, 3.0f, " It felt like home quickly.", {}}},
                                                   "en"}};
        m_diarizer = std::make_shared<DiarizerScript>();
        m_diarizer->spans = {{"SPEAKER_00", 0.0f, 1.5f}, {"SPEAKER_01", 1.5f, 3.0f}};
        m_coordinator = std::make_unique<TranscriptionCoordinator>(std::make_shared<TranscriptionEngine>(
            std::make_shared<ScriptedRecognizerProvider>(m_recognizer),
            std::make_shared<ScriptedDiarizerProvider>(m_diarizer), m_work->filePath(QStringLiteral("models"))));
    }

    void cleanup()
    {
        m_coordinator.reset();
        m_bundle.reset();
        m_work.reset();
    }

    // ---- Import ----------------------------------------------------------------------------

    void importCopiesAndRegisters_data()
    {
        QTest::addColumn<QString>("sourceName");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<SourceKind>("kind");
        QTest::addColumn<QString>("displayName");
        QTest::newRow("upper-case extension kept") << "Interview 3.M4A"
                                                   << "M4A" << SourceKind::audio << "Interview 3";
        QTest::newRow("MOV is video") << "clip.MOV"
                                      << "MOV" << SourceKind::video << "clip";
        QTest::newRow("wav is audio") << "speech.wav"
                                      << "wav" << SourceKind::audio << "speech";
        QTest::newRow("only the last extension goes") << "group.session.mp4"
                                                      << "mp4" << SourceKind::video << "group.session";
    }

    void importCopiesAndRegisters()
    {
        QFETCH(QString, sourceName);
        QFETCH(QString, extension);
        QFETCH(SourceKind, kind);
        QFETCH(QString, displayName);
        const QString made = sourceName.endsWith(QLatin1String("wav"))   ? m_speechWav
                             : sourceName.endsWith(QLatin1String("M4A")) ? m_speechM4a
                                                                         : m_clipMov;
        const QString sourcePath = source(made, sourceName);

        const Recording recording = import(sourcePath);

        QCOMPARE(database().fetchRecording(recording.id), std::optional<Recording>(recording));
        const QString relpath = QStringLiteral("media/%1/original.%2").arg(uuidText(recording.id), extension);
        QCOMPARE(recording.originalRelpath, relpath);
        const QString stored = QDir(m_bundle->rootPath()).filePath(relpath);
        QCOMPARE(fileHash(stored), fileHash(sourcePath));
        QVERIFY(QFileInfo::exists(sourcePath));
        QCOMPARE(recording.displayName, displayName);
        QCOMPARE(recording.sourceKind, kind);
        QCOMPARE(recording.status, RecordingStatus::imported);
        QCOMPARE(recording.language, std::nullopt);
        QCOMPARE(recording.model, std::nullopt);
        QCOMPARE(recording.createdAt, recording.updatedAt);
        QVERIFY(std::abs(recording.durationSeconds - audio::probeMediaDuration(sourcePath)) < 1e-9);
        QVERIFY(recording.durationSeconds > 1.0);
        QCOMPARE(mediaFolders(), QStringList{uuidText(recording.id)});
    }

    // The application's coordinator, with the engine and models this build really has:
    // importing needs no model, so it works before any model was ever fetched.
    void applicationCoordinatorImports()
    {
        TranscriptionCoordinator coordinator(makeTranscriptionEngine());
        const Recording recording =
            coordinator.importRecording(fileUrl(source(m_speechWav, QStringLiteral("speech.wav"))), *m_bundle).result();
        QCOMPARE(database().fetchRecording(recording.id), std::optional<Recording>(recording));
    }

    // An offline computer set up as the README says: both models copied by hand into
    // ~/.local/share/Kavrin/models (here $XDG_DATA_HOME/Kavrin/models), with the application's
    // own organisation and name. The run uses them as they are: no download is tried (one
    // would fail here, or show its phase) and the folder is left exactly as it was placed.
    void modelsPlacedByHandTranscribeOffline()
    {
        const QByteArray fixturesEnv = qgetenv("KAVRIN_FIXTURES_DIR");
        const QString fixtures = fixturesEnv.isEmpty() ? QStringLiteral(KAVRIN_FIXTURES_DIR)
                                                       : QString::fromLocal8Bit(fixturesEnv);
        const QString whisperModel = fixtures + QStringLiteral("/whisper-ref/models/A.bin");
        const QString xvector = fixtures + QStringLiteral("/xvector");
        if (!QFileInfo::exists(whisperModel) || !QFileInfo::exists(xvector + QStringLiteral("/final.ext.raw")))
            QSKIP("The Whisper reference model and the x-vector network are not in the fixtures.");
        const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
        const QString savedOrganisation = QCoreApplication::organizationName();
        const QString savedApplication = QCoreApplication::applicationName();
        const auto restore = qScopeGuard([&] {
            if (savedDataHome.isNull())
                qunsetenv("XDG_DATA_HOME");
            else
                qputenv("XDG_DATA_HOME", savedDataHome);
            QCoreApplication::setOrganizationName(savedOrganisation);
            QCoreApplication::setApplicationName(savedApplication);
        });
        const QString dataHome = m_work->filePath(QStringLiteral("share"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
        QCoreApplication::setOrganizationName(QStringLiteral("Kavrin"));
        QCoreApplication::setApplicationName(QStringLiteral("Kavrin"));

        const QString models = dataHome + QStringLiteral("/Kavrin/models");
        const QString whisperFolder = models
                                      + QStringLiteral(
                                          "/models/ggerganov/whisper.cpp/openai_whisper-large-v3-v20240930_turbo");
        const QString diarizerFolder = models + QStringLiteral("/diarizer/callhome_diarization_xvector");
        QVERIFY(QDir().mkpath(whisperFolder));
        QVERIFY(QDir().mkpath(diarizerFolder));
        // Links rather than copies keep the test quick; the loaders read through them.
        QVERIFY(QFile::link(whisperModel, whisperFolder + QStringLiteral("/ggml-large-v3-turbo-q5_0.bin")));
        for (const char* name : {"final.ext.raw", "mean.vec", "transform.mat", "mfcc.conf"})
            QVERIFY(QFile::link(xvector + QLatin1Char('/') + QLatin1String(name),
                                diarizerFolder + QLatin1Char('/') + QLatin1String(name)));
        const auto listing = [&] {
            QStringList entries;
            QDirIterator it(models, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                entries << it.next();
            entries.sort();
            return entries;
        };
        const QStringList placed = listing();

        auto engine = makeTranscriptionEngine();
        if (!engine->models()->status(SpeechModelKind::recognizer).inThisBuild
            || !engine->models()->status(SpeechModelKind::diarizer).inThisBuild)
            QSKIP("This build has no real recognizer or diarizer.");
        QCOMPARE(engine->models()->modelsDirectory(), models);
        QVERIFY(engine->models()->status(SpeechModelKind::recognizer).present);
        QVERIFY(engine->models()->status(SpeechModelKind::diarizer).present);
        TranscriptionCoordinator coordinator(engine);
        const Recording recording = coordinator
                                        .importRecording(fileUrl(source(fixtures + QStringLiteral("/speech/jfk.wav"),
                                                                        QStringLiteral("jfk.wav"))),
                                                         *m_bundle)
                                        .result();
        std::mutex mutex;
        QList<Kind> phases;
        auto run = coordinator.transcribe(recording, *m_bundle, [&](const TranscriptionPhase& phase) {
            std::lock_guard lock(mutex);
            if (phases.isEmpty() || phases.last() != phase.kind)
                phases.append(phase.kind);
        });
        run.waitForFinished();

        QCOMPARE(database().fetchRecording(recording.id)->status, RecordingStatus::transcribed);
        QVERIFY(!storedTranscript(database(), recording.id).segments.isEmpty());
        QVERIFY(!phases.contains(Kind::downloadingWhisperModel));
        QCOMPARE(listing(), placed);
    }

    void importWithoutExtensionWritesNothing()
    {
        const QString sourcePath = source(m_speechWav, QStringLiteral("interview"));
        const QString failure = failureOf<TranscriptionCoordinatorError>(
            m_coordinator->importRecording(fileUrl(sourcePath), *m_bundle));
        QCOMPARE(failure,
                 QStringLiteral("interview has no file extension, so Kavrin doesn't know what kind of media it is."));
        QVERIFY(mediaFolders().isEmpty());
        QVERIFY(database().fetchAllRecordings().isEmpty());
    }

    void importingTheSameFileTwiceMakesTwoRecordings()
    {
        const QString sourcePath = source(m_speechWav, QStringLiteral("speech.wav"));
        const Recording first = import(sourcePath);
        const Recording second = import(sourcePath);
        QVERIFY(first.id != second.id);
        QCOMPARE(database().fetchAllRecordings().size(), 2);
        QCOMPARE(mediaFolders().size(), 2);
    }

    // A file that is not media fails the duration step; the copy goes again, the source stays.
    void importOfNonMediaLeavesNothingBehind()
    {
        const QString sourcePath = m_work->filePath(QStringLiteral("notes.mp3"));
        QVERIFY(writeFile(sourcePath, QByteArray("Interview notes, not audio.\n").repeated(50)));
        const QString failure = failureOf<audio::AudioDecodingError>(
            m_coordinator->importRecording(fileUrl(sourcePath), *m_bundle));
        // Named as the user chose it, not as its copy inside the bundle.
        QCOMPARE(failure, QStringLiteral("notes.mp3 is not an audio or video file Kavrin can read."));
        QVERIFY(mediaFolders().isEmpty());
        QVERIFY(database().fetchAllRecordings().isEmpty());
        QVERIFY(QFileInfo::exists(sourcePath));
    }

    // Media longer than the limit, by its header, is refused with a sentence naming the
    // user's file and the limit; nothing stays behind.
    void importOfMediaPastTheLimitLeavesNothingBehind()
    {
        const QString sourcePath = m_work->filePath(QStringLiteral("Whole day.flac"));
        QCOMPARE(makeFlacClaiming(sourcePath, m_speechWav, audio::kMaxMediaSeconds + 60), QString());
        const QString failure = failureOf<audio::MediaTooLongError>(
            m_coordinator->importRecording(fileUrl(sourcePath), *m_bundle));
        QCOMPARE(failure,
                 QStringLiteral("Whole day.flac is longer than 8 hours, the longest recording Kavrin can transcribe."));
        QVERIFY(mediaFolders().isEmpty());
        QVERIFY(database().fetchAllRecordings().isEmpty());

        // Just within the limit it is taken.
        QCOMPARE(makeFlacClaiming(sourcePath, m_speechWav, audio::kMaxMediaSeconds), QString());
        QCOMPARE(import(sourcePath).durationSeconds, audio::kMaxMediaSeconds);
    }

    // The copy gets its recording's folder name only after its row is stored. Should that
    // rename fail (here: something took the name while the import waited for the database),
    // the row is taken back, the copy goes, and whatever lay under that name is left alone:
    // no row names a folder that is not the recording's.
    void importWhoseFolderCannotTakeItsNameStoresNothing()
    {
        const QString sqlite = bundlePath() + QStringLiteral("/project.sqlite");
        std::unique_ptr<SqliteConnection> writer = SqliteConnection::open(sqlite);
        writer->execute("BEGIN IMMEDIATE");
        QFuture<Recording> future = m_coordinator->importRecording(fileUrl(source(m_speechWav, QStringLiteral("late.wav"))),
                                                                   *m_bundle);
        const QString media = m_bundle->mediaRootPath();
        const auto staged = [&] {
            const QStringList names = QDir(media).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
            return names.size() == 1 && QFileInfo::exists(media + u'/' + names[0] + QStringLiteral("/original.wav"))
                       ? names[0]
                       : QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!staged().isEmpty(), 30000);
        const QString staging = staged();
        QVERIFY2(staging.startsWith(QStringLiteral(".import-")), qPrintable(staging));
        const QString taken = media + u'/' + staging.mid(8);
        QVERIFY(QDir().mkpath(taken));
        QVERIFY(writeFile(taken + QStringLiteral("/notes.txt"), "not ours"));
        writer->execute("COMMIT");

        const QString failure = failureOf<Error>(future);
        QCOMPARE(failure,
                 QStringLiteral("late.wav could not be moved into place in the project's media folder %1.").arg(media));
        QVERIFY(database().fetchAllRecordings().isEmpty());
        QCOMPARE(mediaFolders(), QStringList{staging.mid(8)});
        QCOMPARE(readFile(taken + QStringLiteral("/notes.txt")), QByteArray("not ours"));
    }

    // ---- First transcription ---------------------------------------------------------------

    void transcriptionStoresTheResult()
    {
        const Recording recording = import(source(m_speechM4a, QStringLiteral("Interview.M4A")));
        std::mutex mutex;
        QList<Kind> phases;
        std::optional<RecordingStatus> statusWhileRunning;
        m_coordinator
            ->transcribe(recording, *m_bundle,
                         [&](const TranscriptionPhase& phase) {
                             std::lock_guard lock(mutex);
                             if (phases.isEmpty())
                                 statusWhileRunning = database().fetchRecording(recording.id)->status;
                             if (phases.isEmpty() || phases.last() != phase.kind)
                                 phases.append(phase.kind);
                         })
            .waitForFinished();

        QCOMPARE(statusWhileRunning, std::optional(RecordingStatus::transcribing));
        // Both models are in hand before recognition starts.
        QCOMPARE(phases, (QList<Kind>{Kind::decodingAudio, Kind::downloadingWhisperModel, Kind::preparingDiarizer,
                                      Kind::transcribing, Kind::diarizing, Kind::merging}));
        const Recording stored = *database().fetchRecording(recording.id);
        QCOMPARE(stored.status, RecordingStatus::transcribed);
        QCOMPARE(stored.language, std::nullopt);
        QCOMPARE(stored.model, std::nullopt);
        const StoredTranscript transcript = storedTranscript(database(), recording.id);
        QCOMPARE(transcript.segments.size(), 2);
        QCOMPARE(transcript.speakers.size(), 2);
        QCOMPARE(transcript.spans.size(), 2);
        QCOMPARE(transcript.segments[0].text, QStringLiteral("We moved here when I was seven."));
        // The recognizer got the whole file's audio.
        QCOMPARE(m_recognizer->lastSampleCount.load(), audio::decodeAudioFile(m_speechM4a).size());
    }

    // The speaker count stored with the recording goes to the diarizer, on the first run and on
    // every re-transcription after it; none stored is automatic.
    void storedSpeakerCountReachesTheDiarizer_data()
    {
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        QTest::newRow("automatic") << 0 << 0;
        QTest::newRow("one") << 1 << 1;
        QTest::newRow("two") << 2 << 2;
        QTest::newRow("two to four") << 2 << 4;
    }
    void storedSpeakerCountReachesTheDiarizer()
    {
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        const Recording recording = import(source(m_speechWav, QStringLiteral("Interview.wav")));
        database().setSpeakerCount(recording.id, SpeakerCount{minimum, maximum});
        m_coordinator->transcribe(recording, *m_bundle).waitForFinished();
        QCOMPARE(m_diarizer->lastMinimumSpeakers.load(), minimum);
        QCOMPARE(m_diarizer->lastMaximumSpeakers.load(), maximum);

        m_diarizer->lastMinimumSpeakers = -1;
        m_diarizer->lastMaximumSpeakers = -1;
        m_coordinator->retranscribe(*database().fetchRecording(recording.id), *m_bundle).waitForFinished();
        QCOMPARE(m_diarizer->lastMinimumSpeakers.load(), minimum);
        QCOMPARE(m_diarizer->lastMaximumSpeakers.load(), maximum);
    }

    void firstTranscriptionEndings_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<RecordingStatus>("status");
        QTest::newRow("cancelled while the model downloads") << "cancel" << RecordingStatus::cancelled;
        QTest::newRow("audio removed from the bundle") << "remove audio" << RecordingStatus::failed;
        QTest::newRow("diarizer fails") << "diarizer fails" << RecordingStatus::failed;
        QTest::newRow("media path leads out of the bundle") << "escape" << RecordingStatus::failed;
    }

    void firstTranscriptionEndings()
    {
        QFETCH(QString, how);
        QFETCH(RecordingStatus, status);
        Recording recording = import(source(m_speechWav, QStringLiteral("speech.wav")));
        std::stop_source stop;
        TranscriptionProgress progress;
        if (how == QLatin1String("cancel")) {
            m_recognizer->slowDownload = true;
            progress = [&](const TranscriptionPhase& phase) {
                if (phase.kind == Kind::downloadingWhisperModel && phase.fraction > 0.02)
                    stop.request_stop();
            };
        } else if (how == QLatin1String("remove audio")) {
            QVERIFY(QFile::remove(QDir(m_bundle->rootPath()).filePath(recording.originalRelpath)));
        } else if (how == QLatin1String("diarizer fails")) {
            m_diarizer->failAt = QStringLiteral("process");
        } else {
            QVERIFY(QFile::copy(m_speechWav, m_work->filePath(QStringLiteral("outside.wav"))));
            recording.originalRelpath = QStringLiteral("../outside.wav");
            database().updateRecording(recording);
        }

        auto run = m_coordinator->transcribe(recording, *m_bundle, progress, stop.get_token());
        if (how == QLatin1String("cancel"))
            QCOMPARE(failureOf<CancellationError>(run), QStringLiteral("The operation was cancelled."));
        else if (how == QLatin1String("remove audio"))
            QVERIFY(failureOf<TranscriptionEngineError>(run).contains(QStringLiteral("original.wav")));
        else if (how == QLatin1String("diarizer fails"))
            QCOMPARE(failureOf<std::runtime_error>(run), QStringLiteral("Diarization failed."));
        else
            QVERIFY(failureOf<Error>(run).contains(QStringLiteral("outside the project")));

        QCOMPARE(database().fetchRecording(recording.id)->status, status);
        QVERIFY(storedTranscript(database(), recording.id).segments.isEmpty());
        if (how == QLatin1String("escape"))
            QCOMPARE(m_recognizer->downloads.load(), 0);
    }

    void runOfAnUnknownRecordingStartsNothing()
    {
        Recording ghost = import(source(m_speechWav, QStringLiteral("speech.wav")));
        ghost.id = QUuid::createUuid();
        QVERIFY(failureOf<Error>(m_coordinator->transcribe(ghost, *m_bundle)).contains(uuidText(ghost.id)));
        QCOMPARE(m_recognizer->downloads.load(), 0);
        QCOMPARE(m_recognizer->transcribeCalls.load(), 0);
    }

    // ---- Re-transcription ------------------------------------------------------------------

    void retranscriptionReplacesOnlyACompleteResult_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("complete") << "complete";
        QTest::newRow("cancelled while transcribing") << "cancel";
        QTest::newRow("diarizer fails") << "diarizer fails";
        QTest::newRow("audio removed") << "remove audio";
    }

    void retranscriptionReplacesOnlyACompleteResult()
    {
        QFETCH(QString, how);
        const Recording recording = transcribedRecordingWithCodes();
        const StoredTranscript before = storedTranscript(database(), recording.id);
        QCOMPARE(before.assignments.size(), 2);

        std::stop_source stop;
        std::mutex mutex;
        std::optional<StoredTranscript> seenWhileRunning;
        std::optional<RecordingStatus> statusWhileRunning;
        const TranscriptionProgress progress = [&](const TranscriptionPhase& phase) {
            if (phase.kind != Kind::transcribing)
                return;
            std::lock_guard lock(mutex);
            if (!seenWhileRunning) {
                seenWhileRunning = storedTranscript(database(), recording.id);
                statusWhileRunning = database().fetchRecording(recording.id)->status;
            }
            if (how == QLatin1String("cancel"))
                stop.request_stop();
        };
        if (how == QLatin1String("diarizer fails"))
            m_diarizer->failAt = QStringLiteral("process");
        if (how == QLatin1String("remove audio"))
            QVERIFY(QFile::remove(QDir(m_bundle->rootPath()).filePath(recording.originalRelpath)));
        m_recognizer->results[0].segments[0].text = " We moved here in 1998.";

        auto run = m_coordinator->retranscribe(recording, *m_bundle, progress, stop.get_token());
        if (how == QLatin1String("complete"))
            QCOMPARE(failureOf<std::exception>(run), QStringLiteral("no error"));
        else if (how == QLatin1String("cancel"))
            QCOMPARE(failureOf<CancellationError>(run), QStringLiteral("The operation was cancelled."));
        else
            QVERIFY(failureOf<std::exception>(run) != QStringLiteral("no error"));

        QCOMPARE(database().fetchRecording(recording.id)->status, RecordingStatus::transcribed);
        const StoredTranscript after = storedTranscript(database(), recording.id);
        if (how == QLatin1String("complete")) {
            QCOMPARE(after.segments.size(), 2);
            QCOMPARE(after.segments[0].text, QStringLiteral("We moved here in 1998."));
            QCOMPARE(after.speakers.size(), 2);
            QCOMPARE(after.spans.size(), 2);
            QVERIFY(after.assignments.isEmpty());
            QCOMPARE(database().fetchAllCodes().size(), 1);
        } else {
            QVERIFY(after == before);
        }
        if (how != QLatin1String("remove audio")) {
            QCOMPARE(statusWhileRunning, std::optional(RecordingStatus::transcribing));
            QVERIFY(seenWhileRunning == before); // the old transcript stays readable during the run
        }
    }

    // ---- Delete and orphan scan --------------------------------------------------------------

    // A link where a recording's media folder should be (a shared or crafted bundle) must not
    // take the linked folder's contents with the recording: the link goes, what it points to stays.
    void deleteRemovesRowsAndMedia_data()
    {
        QTest::addColumn<QString>("media");
        QTest::newRow("with its media folder") << "folder";
        QTest::newRow("media folder already gone") << "gone";
        QTest::newRow("media/<id> is a link") << "link";
        QTest::newRow("media/ is a link") << "media link";
    }

    void deleteRemovesRowsAndMedia()
    {
        QFETCH(QString, media);
        const Recording keep = import(source(m_speechWav, QStringLiteral("keep.wav")));
        const Recording recording = transcribedRecordingWithCodes();
        const QString outside = m_work->filePath(QStringLiteral("Home"));
        QVERIFY(QDir().mkpath(outside + QStringLiteral("/Letters")));
        QVERIFY(writeFile(outside + QStringLiteral("/diary.txt"), "Dear diary"));
        QVERIFY(writeFile(outside + QStringLiteral("/Letters/one.txt"), "Dear friend"));
        if (media == QLatin1String("gone") || media == QLatin1String("link"))
            QVERIFY(QDir(m_bundle->mediaDirectory(recording.id)).removeRecursively());
        if (media == QLatin1String("link"))
            QVERIFY(QFile::link(outside, m_bundle->mediaDirectory(recording.id)));
        if (media == QLatin1String("media link")) {
            // Everything the bundle's media/ held now sits elsewhere, reached through the link.
            const QString moved = m_work->filePath(QStringLiteral("Elsewhere"));
            QVERIFY(QDir().rename(m_bundle->mediaRootPath(), moved));
            QVERIFY(QDir(moved + QLatin1Char('/') + uuidText(recording.id)).removeRecursively());
            QVERIFY(QFile::link(outside, moved + QLatin1Char('/') + uuidText(recording.id)));
            QVERIFY(QFile::link(moved, m_bundle->mediaRootPath()));
        }

        m_coordinator->deleteRecording(recording, *m_bundle);

        QCOMPARE(database().fetchRecording(recording.id), std::nullopt);
        QCOMPARE(storedTranscript(database(), recording.id), StoredTranscript());
        if (media != QLatin1String("media link"))
            QCOMPARE(mediaFolders(), QStringList{uuidText(keep.id)});
        QVERIFY(database().fetchRecording(keep.id).has_value());
        QVERIFY_THROWS_EXCEPTION(Error, m_coordinator->deleteRecording(recording, *m_bundle));
        QCOMPARE(readFile(outside + QStringLiteral("/diary.txt")), QByteArray("Dear diary"));
        QCOMPARE(readFile(outside + QStringLiteral("/Letters/one.txt")), QByteArray("Dear friend"));
    }

    // A process killed in the middle of a run leaves "transcribing" behind; the scan of the
    // next opening finds exactly that recording and changes nothing. An interrupted
    // re-transcription still holds its previous transcript and codes: a first run over it is
    // refused (never a second transcript beside the first), a re-transcription replaces it.
    void crashDuringARunIsFoundByTheOrphanScan_data()
    {
        QTest::addColumn<bool>("retranscribing");
        QTest::newRow("first transcription") << false;
        QTest::newRow("re-transcription") << true;
    }

    void crashDuringARunIsFoundByTheOrphanScan()
    {
        QFETCH(bool, retranscribing);
        const Recording idle = import(source(m_speechWav, QStringLiteral("idle.wav")));
        const Recording done = transcribedRecordingWithCodes();
        const Recording crashing = retranscribing ? transcribedRecordingWithCodes()
                                                  : import(source(m_speechWav, QStringLiteral("crashing.wav")));
        const StoredTranscript before = storedTranscript(database(), crashing.id);
        QCOMPARE(before.segments.size(), retranscribing ? 2 : 0);
        QVERIFY(m_coordinator->scanForOrphanedRecordings(*m_bundle).isEmpty());

        m_bundle.reset(); // the helper is the one program that has the project open
        HelperProcess helper(QStringLiteral(KAVRIN_CRASH_HELPER));
        QVERIFY2(helper.start({retranscribing ? QStringLiteral("retranscribe") : QStringLiteral("transcribe"), bundlePath(),
                               uuidText(crashing.id)},
                              "running"),
                 helper.failure());
        QVERIFY(helper.crash());

        m_bundle = QProjectBundle::open(bundlePath()); // the dead helper's lock is taken over
        const QList<Recording> orphans = m_coordinator->scanForOrphanedRecordings(*m_bundle);
        QCOMPARE(orphans.size(), 1);
        QCOMPARE(orphans[0].id, crashing.id);
        QCOMPARE(orphans[0].status, RecordingStatus::transcribing);
        QCOMPARE(database().fetchRecording(crashing.id)->status, RecordingStatus::transcribing);
        QCOMPARE(database().fetchRecording(idle.id)->status, RecordingStatus::imported);
        QCOMPARE(database().fetchRecording(done.id)->status, RecordingStatus::transcribed);
        QVERIFY(storedTranscript(database(), crashing.id) == before);

        if (retranscribing) {
            const QString refusal = failureOf<KavrinDatabaseError>(m_coordinator->transcribe(orphans[0], *m_bundle));
            QCOMPARE(refusal, KavrinDatabaseError::recordingAlreadyTranscribedError(crashing.id).description());
            QVERIFY(storedTranscript(database(), crashing.id) == before);
            QCOMPARE(database().fetchRecording(crashing.id)->status, RecordingStatus::transcribed);
            m_recognizer->results[0].segments[0].text = " We moved here in 1998.";
            m_coordinator->retranscribe(orphans[0], *m_bundle).waitForFinished();
            const StoredTranscript after = storedTranscript(database(), crashing.id);
            QCOMPARE(after.segments.size(), 2);
            QCOMPARE(after.segments[0].orderIndex, 0);
            QCOMPARE(after.segments[1].orderIndex, 1);
            QCOMPARE(after.segments[0].text, QStringLiteral("We moved here in 1998."));
            QCOMPARE(after.speakers.size(), 2);
            QCOMPARE(after.spans.size(), 2);
        } else {
            // A new run takes the orphan over.
            m_coordinator->transcribe(orphans[0], *m_bundle).waitForFinished();
            QCOMPARE(storedTranscript(database(), crashing.id).segments.size(), 2);
        }
        QCOMPARE(database().fetchRecording(crashing.id)->status, RecordingStatus::transcribed);
        QVERIFY(m_coordinator->scanForOrphanedRecordings(*m_bundle).isEmpty());
        QCOMPARE(storedTranscript(database(), done.id).segments.size(), 2);
    }

    // An import killed after its copy and before its row is stored leaves its staging folder
    // (never a folder under a recording's name); the next opening removes it and keeps the
    // recordings' folders.
    void killedImportLeavesNothingAfterTheNextOpening()
    {
        const Recording idle = import(source(m_speechWav, QStringLiteral("idle.wav")));
        const Recording done = transcribedRecordingWithCodes();
        const QStringList kept = mediaFolders();
        QCOMPARE(kept.size(), 2);
        m_bundle.reset();

        // Another program writing the database holds the import at its insert; the helper's
        // opening only reads, which that allows.
        const QString sqlite = bundlePath() + QStringLiteral("/project.sqlite");
        std::unique_ptr<SqliteConnection> writer = SqliteConnection::open(sqlite);
        writer->execute("BEGIN IMMEDIATE");
        HelperProcess helper(QStringLiteral(KAVRIN_CRASH_HELPER));
        QVERIFY2(
            helper.start({QStringLiteral("import"), bundlePath(), source(m_speechWav, QStringLiteral("late.wav"))}, "open"),
            helper.failure());
        const QString media = bundlePath() + QStringLiteral("/media");
        const auto newFolder = [&] {
            for (const QString& name : QDir(media).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
                if (!kept.contains(name))
                    return name;
            return QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!newFolder().isEmpty() && QFileInfo::exists(media + u'/' + newFolder() + "/original.wav"),
                                 30000);
        QVERIFY(helper.crash());
        writer.reset(); // its transaction rolls back

        const QString orphan = newFolder();
        QVERIFY(!orphan.isEmpty());
        QVERIFY2(orphan.startsWith(QStringLiteral(".import-")), qPrintable(orphan));
        QCOMPARE(KavrinDatabase(sqlite).fetchAllRecordings().size(), 2);

        m_bundle = QProjectBundle::open(bundlePath());
        QCOMPARE(mediaFolders(), kept);
        QCOMPARE(database().fetchAllRecordings().size(), 2);
        QVERIFY(QFileInfo::exists(QDir(bundlePath()).filePath(idle.originalRelpath)));
        QVERIFY(QFileInfo::exists(QDir(bundlePath()).filePath(done.originalRelpath)));
    }
};

QTEST_GUILESS_MAIN(TranscriptionCoordinatorTest)
#include "tst_transcription_coordinator.moc"
