// Correcting who spoke, in the transcript editor over a real project bundle: changing a
// segment's speaker, a new speaker, merging one speaker into another after a confirmation,
// refused writes; and the new attribution where the project shows speakers (the editor's rows
// and export, transcript search, the code browser). Also the speaker count given at import and
// at re-transcription, stored and handed to the diarizer.

#include "CodingFixture.h"
#include "ScriptedCoordinator.h"

#include <BundleSession.h>
#include <CodeBrowserViewModel.h>
#include <ProjectViewModel.h>
#include <SegmentListModel.h>
#include <SpeakerAttribution.h>
#include <TranscriptEditorViewModel.h>
#include <TranscriptExporter.h>

#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

using namespace kavrin;
using namespace kavrin::test;
using namespace Qt::StringLiterals;

namespace {

// Ids cross into the view models as strings without braces. segment() returns the same form, so
// ids built here compare equal to the ones the editor and attribution hand back.
QString text(const QUuid& id) { return id.toString(QUuid::WithoutBraces); }

// The coded project of the code browser's tests, open in a window, its first interview ("A",
// the doctor's, a1 without speaker) in an editor with the speaker actions.
struct AttributionFixture {
    // The bundle on disk and the content seeded into it. The constructor opens files.path, so it
    // must exist before anything else is set up.
    CodingBundle files;
    ScriptedCoordinator engine;
    // engine is declared before app because app's initializer takes engine.coordinator, and
    // members are built in declaration order.
    AppState app{makeBundleOpener(engine.coordinator)};
    ProjectViewModel window;
    TranscriptEditorViewModel editor;
    SpeakerAttribution speakers;

    // The order matters: the project opens and loads in the window, then the editor is bound to
    // the window before it gets its recording, and the attribution is bound to the editor last.
    // The transcript itself is not loaded here, so a test can add speakers to the store first and
    // the editor picks them up at load().
    AttributionFixture()
    {
        app.openProject(QUrl::fromLocalFile(files.path));
        window.setAppState(&app);
        window.loadProject();
        window.selectRecording(text(content().recordingA.id));
        editor.setProject(&window);
        editor.setRecordingId(content().recordingA.id);
        speakers.setEditor(&editor);
    }
    const CodingFixture& content() const { return files.content; }
    // Goes straight to the open bundle's database, so checks see what was stored, not only what a
    // row shows.
    KavrinDatabase db() const { return app.currentBundle()->database(); }
    // Starts loading and waits up to ten seconds for it to finish. It is true only if loading
    // ended and interview A's four segments are there. It is nodiscard so each caller wraps it in
    // QVERIFY.
    [[nodiscard]] bool load()
    {
        editor.loadTranscript();
        return QTest::qWaitFor([this] { return !editor.isLoading(); }, 10'000) && editor.segmentCount() == 4;
    }
    QString segment(int row) const { return text(editor.segments().at(row).id); }
    // Reads SpeakerNameRole from column 0 of the editor's segment model, i.e. what the row
    // displays. A segment without speaker gives an empty string, as row 1 does at first.
    QString shownSpeaker(int row) const
    {
        const QAbstractItemModel* model = editor.segmentModel();
        return model->data(model->index(row, 0), SegmentListModel::SpeakerNameRole).toString();
    }
    QStringList shownSpeakers() const
    {
        QStringList out;
        for (int row = 0; row < editor.segmentCount(); ++row)
            out.append(shownSpeaker(row));
        return out;
    }
    // Each choice is a map with "name" and "current", and the current one gets " *" appended. For
    // example, the doctor's own row gives {"<doctor> *"}, and a row without speaker gives the
    // doctor unmarked.
    QStringList choiceNames(int row) const
    {
        QStringList out;
        for (const QVariant& v : speakers.speakerChoices(segment(row)))
            out.append(v.toMap().value(u"name"_s).toString() + (v.toMap().value(u"current"_s).toBool() ? u" *"_s : u""_s));
        return out;
    }
    // The speaker a search for the words finds the segment under.
    QString searchedSpeaker(const QString& words) const
    {
        // Only a single hit names a speaker. Any other count comes back as a marker such as "<0
        // hits>", so a mismatch shows what was found.
        const auto result = db().searchTranscripts(words, 0, 10);
        return result.hits.size() == 1 ? result.hits.first().speakerName : u"<%1 hits>"_s.arg(result.hits.size());
    }
    // The speaker of the browser's accepted Workload quote of a segment.
    QString browsedSpeaker(const QUuid& segmentId) const
    {
        // A fresh browser per call reads the store as it is at that moment. loaded is awaited
        // twice: once for load() and once more after selectCode(). Each timeout returns its own
        // marker instead of a name.
        CodeBrowserViewModel browser;
        browser.setDatabase(db());
        QSignalSpy loaded(&browser, &CodeBrowserViewModel::loaded);
        browser.load();
        if (!loaded.wait(10'000))
            return u"<not loaded>"_s;
        browser.selectCode(text(content().workload.id));
        if (!loaded.wait(10'000))
            return u"<not selected>"_s;
        for (const CodeQuote& quote : browser.quotes())
            if (quote.segmentId == segmentId)
                return quote.speakerName;
        return u"<no quote>"_s;
    }
};

} // namespace

// Every slot builds its own fixture over a fresh bundle, so no test sees another's speakers.
class TestSpeakerAttribution : public QObject {
    Q_OBJECT

private slots:
    // Waits for background work started by the test (loading, searching) to end before the next
    // test begins.
    void cleanup() { QThreadPool::globalInstance()->waitForDone(); }

    // Ana (the doctor) and a new speaker: the rows, the export, the search and the browser all
    // show who speaks after each change, and the store holds it.
    void changesShowEverywhere()
    {
        AttributionFixture f;
        QVERIFY(f.load());
        const QString doctor = f.content().doctor.displayName;
        // The doctor's interview starts with rows 0, 2 and 3 on the doctor and row 1 without
        // speaker (empty name).
        QCOMPARE(f.shownSpeakers(), (QStringList{doctor, QString(), doctor, doctor}));
        QCOMPARE(f.choiceNames(0), QStringList{doctor + u" *"_s});
        QCOMPARE(f.choiceNames(1), QStringList{doctor}); // no speaker yet
        // With a single speaker in the recording there is nothing to merge into.
        QVERIFY(f.speakers.mergeChoices(f.segment(1)).isEmpty());

        // Change Speaker > New Speaker...: the proposal, then the researcher's name.
        f.speakers.beginNewSpeaker(f.segment(0));
        QVERIFY(f.speakers.isNamingNewSpeaker());
        // The recording has one speaker, so the proposal is numbered 2.
        QCOMPARE(f.speakers.newSpeakerName(), u"Speaker 2"_s);
        // The surrounding spaces are typed on purpose: the stored name is checked below as
        // "Interviewer", trimmed.
        f.speakers.setNewSpeakerName(u"  Interviewer "_s);
        f.speakers.saveNewSpeaker();
        QVERIFY(!f.speakers.isNamingNewSpeaker());
        QVERIFY(!f.editor.hasLoadError());
        // speakerId is optional. After the save, row 0 carries the new speaker's id, so it is
        // dereferenced here.
        const QUuid interviewer = *f.editor.segments().at(0).speakerId;
        QCOMPARE(f.db().fetchSpeaker(interviewer)->displayName, u"Interviewer"_s);
        QCOMPARE(f.db().fetchSegment(f.content().segmentsA[0].id)->speakerId, std::optional(interviewer));

        // Change Speaker > Interviewer for the segment without speaker.
        f.speakers.changeSpeaker(f.segment(1), text(interviewer));
        // Only row 1 changed. Row 0 already had the Interviewer from the step above.
        QCOMPARE(f.shownSpeakers(), (QStringList{u"Interviewer"_s, u"Interviewer"_s, doctor, doctor}));
        QCOMPARE(f.choiceNames(1), (QStringList{u"Interviewer *"_s, doctor}));
        // The export writes "[mm:ss] Name: text" per segment. Rows 0 and 1 (at 00:00 and 00:59)
        // now both name the Interviewer.
        QVERIFY(f.editor.exporter()->exportText(u"txt"_s).startsWith(u"[00:00] Interviewer: Guten Morgen, wir beginnen.\n"
                                                                     "[00:59] Interviewer: He said"_s));
        // Search and browser read the store rather than the editor, so they show the change only
        // because it was written.
        QCOMPARE(f.searchedSpeaker(u"Guten Morgen"_s), u"Interviewer"_s);
        QCOMPARE(f.browsedSpeaker(f.content().segmentsA[1].id), u"Interviewer"_s);

        // Merge Interviewer into the doctor: asked first; Cancel changes nothing.
        const QVariantList merges = f.speakers.mergeChoices(f.segment(0));
        // One choice: the row's speaker (Interviewer) into the only other speaker (the doctor).
        QCOMPARE(merges.size(), 1);
        QCOMPARE(merges[0].toMap().value(u"text"_s).toString(), u"Merge Interviewer into %1…"_s.arg(doctor));
        // requestMerge only records a pending merge. Nothing is written until confirmMerge.
        f.speakers.requestMerge(merges[0].toMap().value(u"fromId"_s).toString(),
                                merges[0].toMap().value(u"intoId"_s).toString());
        QVERIFY(f.speakers.hasPendingMerge());
        QCOMPARE(f.speakers.pendingMergeTitle(), u"Merge Interviewer into %1?"_s.arg(doctor));
        // "All 2 segments": rows 0 and 1 are the Interviewer's at this point.
        QCOMPARE(f.speakers.pendingMergeMessage(),
                 u"All 2 segments of Interviewer will be attributed to %1, and Interviewer will be removed from this "
                 "recording. Codes stay on their segments."_s.arg(doctor));
        f.speakers.dismissMerge();
        QVERIFY(!f.speakers.hasPendingMerge());
        // Two speakers are still stored after dismissMerge: the doctor and the Interviewer.
        QCOMPARE(f.db().fetchSpeakers(f.content().recordingA.id).size(), 2);

        // The same merge, requested straight from the two ids instead of the choice's map.
        f.speakers.requestMerge(text(interviewer), text(f.content().doctor.id));
        f.speakers.confirmMerge();
        QVERIFY(!f.speakers.hasPendingMerge());
        QVERIFY(!f.editor.hasLoadError());
        QCOMPARE(f.shownSpeakers(), (QStringList{doctor, doctor, doctor, doctor}));
        // The merged-away speaker is dropped from the model's lookup as well as from the rows.
        QVERIFY(!f.editor.segmentModel()->speakerLookup().contains(interviewer));
        QCOMPARE(f.db().fetchSpeaker(interviewer), std::nullopt);
        QCOMPARE(f.choiceNames(1), QStringList{doctor + u" *"_s});
        QVERIFY(f.editor.exporter()->exportText(u"txt"_s).startsWith(u"[00:00] %1: Guten Morgen"_s.arg(doctor)));
        QCOMPARE(f.searchedSpeaker(u"Guten Morgen"_s), doctor);
        QCOMPARE(f.browsedSpeaker(f.content().segmentsA[1].id), doctor);
        // The codes stayed on their segments.
        QCOMPARE(f.db().fetchCodeAssignments(f.content().segmentsA[1].id).size(), 1);
    }

    // A speaker left without segments stays on offer until it is merged away.
    void speakerWithoutSegmentsStays()
    {
        AttributionFixture f;
        QVERIFY(f.load());
        const QString doctor = f.content().doctor.displayName;
        // Zoe is created on row 3 and row 3 is then given back to the doctor, so Zoe ends with no
        // segment at all.
        f.speakers.beginNewSpeaker(f.segment(3));
        f.speakers.setNewSpeakerName(u"Zoe"_s);
        f.speakers.saveNewSpeaker();
        const QUuid zoe = *f.editor.segments().at(3).speakerId;
        f.speakers.changeSpeaker(f.segment(3), text(f.content().doctor.id));
        // Zoe is still listed for row 0 although no segment names her.
        QCOMPARE(f.choiceNames(0), (QStringList{doctor + u" *"_s, u"Zoe"_s}));
        QCOMPARE(f.db().fetchSpeaker(zoe)->displayName, u"Zoe"_s);
        QCOMPARE(f.speakers.mergeChoices(f.segment(0)).size(), 1);
        f.speakers.requestMerge(text(zoe), text(f.content().doctor.id));
        // The message counts the speaker's segments, here 0.
        QCOMPARE(f.speakers.pendingMergeMessage(),
                 u"All 0 segments of Zoe will be attributed to %1, and Zoe will be removed from this recording. Codes "
                 "stay on their segments."_s.arg(doctor));
        f.speakers.confirmMerge();
        QCOMPARE(f.choiceNames(0), QStringList{doctor + u" *"_s});
    }

    // The name proposed for a new speaker is one no speaker of the recording has.
    void proposedName_data()
    {
        // Stored before load(), so the editor knows them as speakers of recording A besides the
        // doctor.
        QTest::addColumn<QStringList>("others"); // names of more speakers of the recording
        QTest::addColumn<QString>("proposed");
        // The rows fit counting from one past the number of speakers and skipping names already
        // taken. With 3 speakers (doctor, "Speaker 4", "Ana"), 4 is taken, so 5 is proposed. With
        // " Speaker 4 " trimmed and "Speaker 5", both 4 and 5 are taken, so 6 is proposed.
        QTest::newRow("one speaker") << QStringList{} << u"Speaker 2"_s;
        QTest::newRow("numbered after the speakers there are") << QStringList{u"Speaker 2"_s} << u"Speaker 3"_s;
        QTest::newRow("that number taken") << QStringList{u"Speaker 4"_s, u"Ana"_s} << u"Speaker 5"_s;
        QTest::newRow("names compared without surrounding spaces")
            << QStringList{u" Speaker 4 "_s, u"Speaker 5"_s} << u"Speaker 6"_s;
    }
    void proposedName()
    {
        QFETCH(QStringList, others);
        QFETCH(QString, proposed);
        AttributionFixture f;
        for (const QString& name : others)
            f.db().insertSpeaker(Speaker{QUuid::createUuid(), f.content().recordingA.id, QString(), name, u"#808080"_s});
        QVERIFY(f.load());
        QCOMPARE(f.speakers.proposedNewSpeakerName(), proposed);
        // A blank name takes the proposal.
        f.speakers.beginNewSpeaker(f.segment(0));
        // Whitespace only counts as blank.
        f.speakers.setNewSpeakerName(u"   "_s);
        f.speakers.saveNewSpeaker();
        // Row 0 shows the proposed name, not the spaces.
        QCOMPARE(f.shownSpeaker(0), proposed);
    }

    // A write the store refuses shows the transcript's alert and changes nothing shown; a new
    // speaker's prompt keeps the typed name.
    void refusedChanges_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QByteArray>("sql");
        // The trigger aborts every UPDATE on the segment table, so reading still works but any
        // change to a segment's speaker fails.
        const QByteArray failSegmentUpdates = "CREATE TRIGGER \"fail\" BEFORE UPDATE ON \"segment\" BEGIN "
                                              "SELECT RAISE(ABORT, 'disk I/O error'); END";
        QTest::newRow("change, disk full") << u"change"_s << failSegmentUpdates;
        QTest::newRow("new speaker, disk full") << u"new"_s << failSegmentUpdates;
        QTest::newRow("merge, disk full") << u"merge"_s << failSegmentUpdates;
        // Extra is deleted after the editor loaded it, so the editor still offers a speaker the
        // store no longer has.
        QTest::newRow("change to a speaker gone meanwhile") << u"change"_s
                                                            << QByteArray("DELETE FROM \"speaker\" WHERE "
                                                                          "\"displayName\" = 'Extra'");
        QTest::newRow("merge into a speaker gone meanwhile") << u"merge"_s
                                                             << QByteArray("DELETE FROM \"speaker\" WHERE "
                                                                           "\"displayName\" = 'Extra'");
    }
    void refusedChanges()
    {
        QFETCH(QString, action);
        QFETCH(QByteArray, sql);
        AttributionFixture f;
        // A second speaker, so that change and merge have a target.
        const Speaker extra{QUuid::createUuid(), f.content().recordingA.id, QString(), u"Extra"_s, u"#808080"_s};
        f.db().insertSpeaker(extra);
        QVERIFY(f.load());
        // Snapshot of rows and names before the refused write, compared after it.
        const QList<Segment> shown = f.editor.segments();
        const QStringList names = f.shownSpeakers();
        // Applied after load(), so the editor's view predates the sabotage.
        executeSql(f.db(), sql);
        if (action == u"change"_s) {
            f.speakers.changeSpeaker(f.segment(0), text(extra.id));
        } else if (action == u"new"_s) {
            f.speakers.beginNewSpeaker(f.segment(0));
            f.speakers.setNewSpeakerName(u"Bruno"_s);
            f.speakers.saveNewSpeaker();
            // The prompt stays open with "Bruno" so the name can be saved again.
            QVERIFY(f.speakers.isNamingNewSpeaker());
            QCOMPARE(f.speakers.newSpeakerName(), u"Bruno"_s);
        } else {
            f.speakers.requestMerge(text(f.content().doctor.id), text(extra.id));
            f.speakers.confirmMerge();
            // The pending merge is cleared even though the write failed, and the doctor is still
            // in the lookup.
            QVERIFY(!f.speakers.hasPendingMerge());
            QVERIFY(f.editor.segmentModel()->speakerLookup().contains(f.content().doctor.id));
        }
        // hasLoadError is the transcript's alert, raised for all three actions.
        QVERIFY(f.editor.hasLoadError());
        QCOMPARE(f.editor.segments(), shown);
        QCOMPARE(f.shownSpeakers(), names);
        // After a DELETE only the doctor is left (1). With the trigger, doctor and Extra remain
        // (2), so a failed new speaker leaves no "Bruno" behind.
        QCOMPARE(f.db().fetchSpeakers(f.content().recordingA.id).size(), sql.startsWith("DELETE") ? 1 : 2);
    }

    // The speaker count chosen at import and at re-transcription is stored with the recording
    // and reaches the diarizer; a re-transcription without a new choice uses the stored one.
    void speakerCountFromImportToRetranscription_data()
    {
        QTest::addColumn<int>("importMin");
        QTest::addColumn<int>("importMax");
        // -1 takes confirmRetranscribe, any other value confirmRetranscribeWithSpeakers.
        QTest::addColumn<int>("againMin"); // -1: re-transcribe without a choice
        QTest::addColumn<int>("againMax");
        QTest::addColumn<int>("storedMin"); // after the re-transcription
        QTest::addColumn<int>("storedMax");
        // 0 and 0 stand for detecting automatically.
        QTest::newRow("automatic throughout") << 0 << 0 << -1 << -1 << 0 << 0;
        QTest::newRow("two, then as before") << 2 << 2 << -1 << -1 << 2 << 2;
        QTest::newRow("two, then two to four") << 2 << 2 << 2 << 4 << 2 << 4;
        QTest::newRow("one, then automatic again") << 1 << 1 << 0 << 0 << 0 << 0;
        // The reversed range {4, 2} is expected to end as 4 to 4, through normalized().
        QTest::newRow("a reversed range") << 4 << 2 << -1 << -1 << 4 << 4;
    }
    void speakerCountFromImportToRetranscription()
    {
        QFETCH(int, importMin);
        QFETCH(int, importMax);
        QFETCH(int, againMin);
        QFETCH(int, againMax);
        QFETCH(int, storedMin);
        QFETCH(int, storedMax);
        CodingBundle files(false);
        ScriptedCoordinator engine;
        AppState app{makeBundleOpener(engine.coordinator)};
        ProjectViewModel window;
        app.openProject(QUrl::fromLocalFile(files.path));
        window.setAppState(&app);
        window.loadProject();
        // One spy serves both runs: each wait() returns at the next runFinished.
        QSignalSpy finished(&window, &ProjectViewModel::runFinished);

        window.importAndTranscribe(QUrl::fromLocalFile(QStringLiteral(KAVRIN_FIXTURES_DIR "/speech/jfk.wav")), importMin,
                                   importMax);
        QVERIFY(finished.wait(20'000));
        // The expected values go through normalized(), as the stored count does, e.g. {4, 2} gives
        // 4 and 4.
        const SpeakerCount imported = SpeakerCount{importMin, importMax}.normalized();
        QCOMPARE(engine.diarizer->lastMinimumSpeakers.load(), imported.minimum);
        QCOMPARE(engine.diarizer->lastMaximumSpeakers.load(), imported.maximum);
        const QString id = text(window.recordings().first().id);
        // storedSpeakerCount gives the count as a map with "minimum" and "maximum".
        QCOMPARE(window.storedSpeakerCount(id),
                 (QVariantMap{{u"minimum"_s, imported.minimum}, {u"maximum"_s, imported.maximum}}));

        // requestRetranscribe only marks the recording pending. One of the two confirms below
        // starts the run.
        window.requestRetranscribe(id);
        QCOMPARE(window.pendingRetranscribeId(), id);
        if (againMin < 0)
            window.confirmRetranscribe();
        else
            window.confirmRetranscribeWithSpeakers(againMin, againMax);
        QVERIFY(finished.wait(20'000));
        // Without a new choice the diarizer gets the stored count again. For example, "two, then
        // as before" gives 2 and 2.
        QCOMPARE(engine.diarizer->lastMinimumSpeakers.load(), storedMin);
        QCOMPARE(engine.diarizer->lastMaximumSpeakers.load(), storedMax);
        QCOMPARE(app.currentBundle()->database().fetchSpeakerCount(QUuid::fromString(id)),
                 (SpeakerCount{storedMin, storedMax}));
    }
};

QTEST_MAIN(TestSpeakerAttribution)
#include "tst_speaker_attribution.moc"
