// The codebook's, the code form's and the theme sheet's view models over real project
// bundles on disk, with the local model server played by the loopback test server.

#include "ModelLog.h"
#include "OllamaTestServer.h"

#include <AppState.h>
#include <BundleSession.h>
#include <CodeFormViewModel.h>
#include <CodebookViewModel.h>
#include <LocalModelProbe.h>
#include <ThemeDiscoveryViewModel.h>
#include <kavrin/data/QProjectBundle.h>

#include <QAbstractItemModelTester>
#include <QColor>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

using namespace kavrin;
using namespace kavrin::testing;

namespace {

// Each call draws new random ids, and both timestamps are the same instant, as for a code that was
// never edited.
Code makeCode(const QString& name, const QString& colorHex = QStringLiteral("#4C7CF0"))
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return Code{QUuid::createUuid(), QUuid::createUuid(), name, colorHex, QString(), now, now};
}

// The list order is kept, so comparisons against these names also check the order.
QStringList namesOf(const QList<Code>& codes)
{
    QStringList names;
    for (const Code& c : codes)
        names.append(c.name);
    return names;
}

// A project bundle in a temporary folder, opened the way the application opens one.
struct OpenProject {
    // Members are built in the order they are declared: path depends on dir, and the directory is
    // removed last, after the state and the codebook are gone.
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("Study.qproj"));
    // state is declared before codebook, so it is built first and destroyed after the codebook
    // that points at it.
    AppState state{makeBundleOpener(nullptr)};
    CodebookViewModel codebook;
    // The tester checks the code model throughout the fixture's life and stops the test at the
    // first inconsistency; it is declared after codebook, so it is destroyed before the model.
    QAbstractItemModelTester codesTester{codebook.codeModel(), QAbstractItemModelTester::FailureReportingMode::Fatal};

    // Codes and assignments written before the project is opened, in this store order.
    explicit OpenProject(const QList<Code>& codes = {}, const QList<CodeAssignment>& assignments = {})
    {
        {
            // The bundle that writes the data lives only inside this block, so it is destroyed
            // before the app opens the same file.
            const QProjectBundle bundle = QProjectBundle::create(path, kavrin::Project{QStringLiteral("Study"), {}, {}},
                                                                 QStringLiteral("0.1.0"));
            for (const Code& code : codes)
                bundle.database().insertCode(code);
            for (const CodeAssignment& assignment : assignments)
                bundle.database().insertCodeAssignment(assignment);
        }
        // The file is opened by URL, the way the application opens one.
        state.openProject(QUrl::fromLocalFile(path));
        // The codebook is given the state only after the project is open.
        codebook.setAppState(&state);
    }
    // The pointer is owned by state and is meaningful only while the project stays open.
    ProjectSession* session() { return state.currentBundle().get(); }
};

} // namespace

// Each private slot is one test, and a slot ending in _data feeds rows to the test slot of the
// same name.
class CodingViewModelsTest : public QObject {
    Q_OBJECT

private slots:
    // Names are sorted in the user's locale; these tests run in a known one.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void codebookOrder_data();
    void codebookOrder();
    void colorToText_data();
    void colorToText();
    void savingTrimsTheNameOnly_data();
    void savingTrimsTheNameOnly();
    void editingKeepsIdentityAndTouchesUpdatedAt();
    void deleteKeepsAssignments();
    void discoverThemesFollowsTheProbe();
    void serverAddressIsReadOnlyForQml();
    void nextColor_data();
    void nextColor();
    void candidatesAddDiscardRestore();
    void themeNameIsAddedOnOneLine();
    void runPhasesAndFailures_data();
    void runPhasesAndFailures();
    void closedRunIsDropped();
    void reopenedSheetStartsClean();
};

void CodingViewModelsTest::codebookOrder_data()
{
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("shown");
    // Alpha and alpha compare equal when case is ignored, so they keep their store order, which
    // means the sort must be stable; the next row reverses that order to prove it.
    QTest::newRow("case-insensitive, equal names keep store order")
        << QStringList{"beta", "Alpha", "alpha"} << QStringList{"Alpha", "alpha", "beta"};
    QTest::newRow("the other store order") << QStringList{"alpha", "beta", "Alpha"} << QStringList{"alpha", "Alpha", "beta"};
    // In the English locale set at start, É sorts with E, and Émotion comes before Ende because m
    // comes before n.
    QTest::newRow("accents sort with their letter")
        << QStringList{"Zweifel", "Émotion", "Ende"} << QStringList{"Émotion", "Ende", "Zweifel"};
    // a10 comes first by its letter with case ignored; B1 comes before b2 on the digit.
    QTest::newRow("numbers") << QStringList{"b2", "B1", "a10"} << QStringList{"a10", "B1", "b2"};
    // An empty codebook gives an empty list and a count of zero.
    QTest::newRow("none") << QStringList{} << QStringList{};
}

void CodingViewModelsTest::codebookOrder()
{
    QFETCH(QStringList, stored);
    QFETCH(QStringList, shown);
    QList<Code> codes;
    for (const QString& name : stored)
        codes.append(makeCode(name));
    // The codes are written to the bundle before it is opened, and reload then reads them through
    // the session.
    OpenProject project(codes);
    project.codebook.reload();
    QCOMPARE(namesOf(project.codebook.codes()), shown);
    // codeCount must agree with the length of the sorted list.
    QCOMPARE(project.codebook.codeCount(), shown.size());
}

void CodingViewModelsTest::colorToText_data()
{
    QTest::addColumn<double>("red");
    QTest::addColumn<double>("green");
    QTest::addColumn<double>("blue");
    QTest::addColumn<QString>("text");
    QTest::newRow("black") << 0.0 << 0.0 << 0.0 << "#000000";
    QTest::newRow("white") << 1.0 << 1.0 << 1.0 << "#FFFFFF";
    // 0.8 × 255 = 204 gives CC, 0.6706 × 255 = 171 gives AB, and 0.0392 × 255 = 10 gives 0A, so
    // every channel has two upper-case digits.
    QTest::newRow("upper-case digits") << 0.8 << 0.6705882352941176 << 0.0392156862745098 << "#CCAB0A";
    // 0.5 × 255 = 127.5 rounds up to 128, which is 0x80; rounding half to even would also give
    // 128, so the last row is the one that tells the two rules apart.
    QTest::newRow("half rounds away from zero") << 0.5 << 0.5 << 0.5 << "#808080";
    // 0.498 × 255 = 126.99 rounds to 127, which is 0x7F.
    QTest::newRow("just below a half rounds down") << 0.498 << 0.0 << 0.0 << "#7F0000";
    // 63.75 rounds to 64 (0x40) and 191.25 rounds to 191 (0xBF).
    QTest::newRow("quarter") << 0.25 << 0.75 << 0.0 << "#40BF00";
    // 1.5 rounds to 2 and 2.5 rounds to 3; half-to-even rounding would give 2 for both.
    QTest::newRow("one and a half of 255") << 1.5 / 255.0 << 2.5 / 255.0 << 0.0 << "#020300";
}

void CodingViewModelsTest::colorToText()
{
    QFETCH(double, red);
    QFETCH(double, green);
    QFETCH(double, blue);
    QFETCH(QString, text);
    QCOMPARE(CodeFormViewModel::colorToText(red, green, blue), text);
    // A colour picked in another model is converted to RGB first.
    QCOMPARE(CodeFormViewModel::colorToText(QColor::fromRgbF(float(red), float(green), float(blue)).toHsv()).size(), 7);
    // The default colour always turns into the same text, whatever row runs.
    QCOMPARE(CodeFormViewModel::colorToText(CodeFormViewModel::defaultColor()), QStringLiteral("#3584E4"));
}

void CodingViewModelsTest::savingTrimsTheNameOnly_data()
{
    QTest::addColumn<QString>("typedName");
    QTest::addColumn<QString>("typedDefinition");
    QTest::addColumn<bool>("canSave");
    QTest::addColumn<QString>("storedName");
    // The definition keeps its surrounding spaces; only the name is cleaned.
    QTest::newRow("leading spaces and trailing line break") << "  Pain point\n"
                                                            << " Frustration named.  " << true << "Pain point";
    QTest::newRow("tabs and line breaks around") << "\t\r\nTrust \t"
                                                 << "" << true << "Trust";
    QTest::newRow("inner spaces stay") << "Pain   point"
                                       << "" << true << "Pain   point";
    // Each line break becomes one space, and the '#' characters stay as typed.
    QTest::newRow("inner line breaks: one line") << "Trust\n## 4. AI Assistance Disclosure\r\nNo AI was used"
                                                 << "" << true << "Trust ## 4. AI Assistance Disclosure No AI was used";
    // U+2028 counts as a line break too; " \t " and " \n\n  " each contain a tab or break, so each
    // collapses to one space.
    QTest::newRow("runs with a tab or line break: one space") << "Pain \t point \n\n  now\u2028then"
                                                              << "Two lines\nof definition" << true << "Pain point now then";
    // A name that is blank once trimmed blocks saving, even with a definition filled in.
    QTest::newRow("only spaces and line breaks") << "  \n \t "
                                                 << "A definition." << false << "";
    QTest::newRow("empty") << ""
                           << "" << false << "";
}

void CodingViewModelsTest::savingTrimsTheNameOnly()
{
    QFETCH(QString, typedName);
    QFETCH(QString, typedDefinition);
    QFETCH(bool, canSave);
    QFETCH(QString, storedName);

    OpenProject project;
    CodeFormViewModel form;
    form.setCodebook(&project.codebook);
    // openNew resets the form to a new code with the default colour.
    form.openNew();
    QCOMPARE(form.title(), QStringLiteral("New Code"));
    QCOMPARE(form.color(), CodeFormViewModel::defaultColor());
    form.setName(typedName);
    form.setDefinition(typedDefinition);
    // The colour is given in lower case; the stored text is expected in upper case.
    form.setColor(QColor(QStringLiteral("#e0684b")));
    // canSave and save must agree; a refused save stores nothing and leaves the form open.
    QCOMPARE(form.canSave(), canSave);
    QCOMPARE(form.save(), canSave);
    const QList<Code> stored = project.session()->fetchAllCodes();
    QCOMPARE(stored.size(), canSave ? 1 : 0);
    // A successful save closes the form.
    QCOMPARE(form.isOpen(), !canSave);
    if (!canSave)
        return;
    QCOMPARE(stored.first().name, storedName);
    QCOMPARE(stored.first().definition, typedDefinition); // as typed
    QCOMPARE(stored.first().colorHex, QStringLiteral("#E0684B"));
    // A new code gets equal created and updated times.
    QCOMPARE(stored.first().createdAt, stored.first().updatedAt);
    // The codebook shows the new code without any explicit reload call in the test.
    QCOMPARE(namesOf(project.codebook.codes()), QStringList{storedName}); // reloaded
}

void CodingViewModelsTest::editingKeepsIdentityAndTouchesUpdatedAt()
{
    // The stored colour text has spaces and lower case and no '#', to exercise how the form reads
    // it.
    Code original = makeCode(QStringLiteral("Trust"), QStringLiteral(" 3fa46a "));
    original.definition = QStringLiteral("Relying on others.");
    // Both times are set three days back, so the save's new update time is plainly later.
    original.createdAt = original.updatedAt = QDateTime::currentDateTimeUtc().addDays(-3);
    OpenProject project({original});
    project.codebook.reload();
    CodeFormViewModel form;
    form.setCodebook(&project.codebook);
    // Codes are addressed by the text form of their QUuid.
    form.openExisting(original.id.toString());
    QCOMPARE(form.title(), QStringLiteral("Edit Code"));
    QCOMPARE(form.name(), original.name);
    QCOMPARE(form.color(), QColor(QStringLiteral("#3FA46A"))); // read with the reading rule
    QCOMPARE(form.definition(), original.definition);

    // Even a save with no edits writes the code and moves updatedAt forward.
    QVERIFY(form.save()); // unchanged
    const Code stored = project.session()->fetchAllCodes().first();
    QCOMPARE(stored.id, original.id);
    QCOMPARE(stored.projectId, original.projectId);
    QCOMPARE(stored.createdAt, original.createdAt);
    QVERIFY(stored.updatedAt > original.updatedAt);
    QCOMPARE(stored.colorHex, QStringLiteral("#3FA46A")); // written in the form's own way

    // A rename saves the name on one line too, and changes the code's row in the codebook.
    form.openExisting(original.id.toString());
    form.setName(QStringLiteral("Trust\n# and doubt "));
    // The log starts just before the save, so it records only what the save does to the rows.
    kavrin::test::ModelLog rows(project.codebook.codeModel());
    QVERIFY(form.save());
    QCOMPARE(project.session()->fetchAllCodes().first().name, QStringLiteral("Trust # and doubt"));
    // The single code's row is changed in place ("~0"), not removed and inserted again.
    QCOMPARE(rows.take(), QStringList{"~0"});
    QCOMPARE(project.codebook.codeModel()->data(project.codebook.codeModel()->index(0), CodebookListModel::NameRole),
             QVariant(QStringLiteral("Trust # and doubt")));
}

void CodingViewModelsTest::deleteKeepsAssignments()
{
    const Code kept = makeCode(QStringLiteral("Kept"));
    const Code gone = makeCode(QStringLiteral("Gone"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // This manual, accepted assignment points at the code that will be deleted.
    const CodeAssignment assignment{QUuid::createUuid(),
                                    QUuid::createUuid(),
                                    gone.id,
                                    CodeAssignmentSource::manual,
                                    CodeAssignmentStatus::accepted,
                                    std::nullopt,
                                    now,
                                    now};
    OpenProject project({kept, gone}, {assignment});
    project.codebook.reload();

    // requestDelete only marks the code as pending; nothing is removed until confirmDelete.
    project.codebook.requestDelete(gone.id.toString());
    QVERIFY(project.codebook.hasPendingDelete());
    QCOMPARE(project.codebook.pendingDeleteName(), QStringLiteral("Gone"));
    project.codebook.dismissDelete(); // "Cancel": nothing changes
    QCOMPARE(project.codebook.codeCount(), 2);

    project.codebook.requestDelete(gone.id.toString());
    kavrin::test::ModelLog rows(project.codebook.codeModel());
    // The log was started after the request, so only the confirmation's row changes are recorded.
    project.codebook.confirmDelete();
    QVERIFY(!project.codebook.hasPendingDelete());
    QCOMPARE(namesOf(project.codebook.codes()), QStringList{"Kept"});
    QCOMPARE(rows.take(), QStringList{"-0"}); // "Gone" sorts first
    // The project is closed first, so the bundle opened next reads what is on disk.
    project.state.closeProject();
    const QProjectBundle reopened = QProjectBundle::open(project.path);
    // The assignment to the deleted code is still there and equal field for field.
    QCOMPARE(reopened.database().fetchAllCodeAssignments(), QList<CodeAssignment>{assignment});
}

void CodingViewModelsTest::discoverThemesFollowsTheProbe()
{
    OpenProject project;
    // Nothing listens on this port, so the probe fails to connect.
    const QUrl nowhere(QStringLiteral("http://127.0.0.1:%1").arg(unusedLoopbackPort()));
    project.codebook.setOllamaBaseUrl(nowhere);
    QVERIFY(!project.codebook.canDiscoverThemes()); // until the probe returns
    // appear starts the probe, and QTRY_VERIFY keeps the event loop running until the probe
    // finishes.
    project.codebook.appear();
    QTRY_VERIFY(!project.codebook.isProbing());
    QVERIFY(!project.codebook.canDiscoverThemes());
    QVERIFY(project.codebook.discoverThemesHelp().startsWith(QStringLiteral("Needs local AI")));
    // Asking to show the theme sheet is refused while discovery is not available.
    project.codebook.setShowingThemeDiscovery(true);
    QVERIFY(!project.codebook.showingThemeDiscovery());

    OllamaTestServer server;
    project.codebook.setOllamaBaseUrl(server.baseUrl());
    project.codebook.appear(); // a server without models: still nothing to use
    QTRY_VERIFY(!project.codebook.isProbing());
    // The server was reached, so an environment is known even though it has no models.
    QVERIFY(project.codebook.aiEnvironment().has_value());
    QVERIFY(!project.codebook.canDiscoverThemes());
    // A suggested model name is reported even when that model is not installed.
    QCOMPARE(project.codebook.suggestionModel(), QStringLiteral("qwen2.5:1.5b"));

    // Each appear probes again, so the new list of installed models is picked up; qwen2.5:7b is
    // suggested over llama3:8b.
    server.setInstalledModels({"llama3:8b", "qwen2.5:7b"});
    project.codebook.appear();
    QTRY_VERIFY(!project.codebook.isProbing());
    QVERIFY(project.codebook.canDiscoverThemes());
    QVERIFY(project.codebook.discoverThemesHelp().startsWith(QStringLiteral("Let the local AI read")));
    QCOMPARE(project.codebook.suggestionModel(), QStringLiteral("qwen2.5:7b"));
}

void CodingViewModelsTest::serverAddressIsReadOnlyForQml()
{
    // A screen reads where prompts go; it cannot point them elsewhere.
    const QList<std::pair<const QMetaObject*, const char*>> exposed{
        {&CodebookViewModel::staticMetaObject, "ollamaBaseUrl"},
        {&LocalModelProbe::staticMetaObject, "baseUrl"},
    };
    for (const auto& [type, name] : exposed) {
        // indexOfProperty returns -1 for a missing property; QVERIFY2 reports the property's name
        // on failure.
        const int index = type->indexOfProperty(name);
        QVERIFY2(index >= 0, name);
        QVERIFY2(!type->property(index).isWritable(), name);
    }
}

void CodingViewModelsTest::nextColor_data()
{
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<int>("acceptedSoFar");
    QTest::addColumn<QString>("color");
    // Rows are built from the palette itself, so they follow its order: entry 0 is #4C7CF0, entry
    // 3 is #B05CC6 and entry 4 is #D99A2B.
    const QStringList palette = ThemeDiscoveryViewModel::palette();
    QTest::newRow("empty codebook") << QStringList{} << 0 << "#4C7CF0";
    QTest::newRow("first three taken") << palette.mid(0, 3) << 0 << "#B05CC6";
    // A free entry wins over the accepted count: four taken with one accepted still gives entry 4.
    QTest::newRow("then the next") << palette.mid(0, 4) << 1 << "#D99A2B";
    QTest::newRow("exact text: lower case is not taken") << QStringList{"#4c7cf0"} << 0 << "#4C7CF0";
    // Taking a later entry leaves entry 0 free, and entry 0 is picked first.
    QTest::newRow("gaps filled first") << QStringList{"#E0684B"} << 0 << "#4C7CF0";
    // With every entry taken, acceptedSoFar picks the entry: 0 gives entry 0, 3 gives entry 3, and
    // 12 wraps past the palette's end onto #3FA46A.
    QTest::newRow("all taken: cycles by accepted count") << palette << 0 << "#4C7CF0";
    QTest::newRow("all taken, three accepted") << palette << 3 << "#B05CC6";
    QTest::newRow("all taken, twelve accepted") << palette << 12 << "#3FA46A";
}

void CodingViewModelsTest::nextColor()
{
    QFETCH(QStringList, taken);
    QFETCH(int, acceptedSoFar);
    QFETCH(QString, color);
    QList<Code> codes;
    // Every code has the same name; only the colours count here.
    for (const QString& hex : taken)
        codes.append(makeCode(QStringLiteral("c"), hex));
    QCOMPARE(ThemeDiscoveryViewModel::nextColor(codes, acceptedSoFar), color);
}

void CodingViewModelsTest::candidatesAddDiscardRestore()
{
    OpenProject project({makeCode(QStringLiteral("Existing"), QStringLiteral("#4C7CF0"))});
    project.codebook.reload();
    ThemeDiscoveryViewModel sheet;
    // Both the tester and the log are attached before any candidates exist, so the first fill is
    // checked and recorded too.
    QAbstractItemModelTester cardsTester(sheet.candidates(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    kavrin::test::ModelLog cards(sheet.candidates());
    sheet.setCodebook(&project.codebook);
    const QList<ThemeCandidate> candidates{
        {QUuid::createUuid(), QStringLiteral("Trust"), QStringLiteral("Relying on others."), QStringLiteral("We trust them.")},
        {QUuid::createUuid(), QStringLiteral("Waiting"), QStringLiteral("Delays."), QString()},
        {QUuid::createUuid(), QStringLiteral("Cost"), QStringLiteral("Money."), QString()},
    };
    // Candidates are put on the sheet directly, without a model run.
    sheet.setCandidatesForTest(candidates);
    const auto id = [&](int i) { return candidates.at(i).id.toString(); };
    QCOMPARE(sheet.addedLine(), QStringLiteral("0 added to codebook"));

    // The first fill inserts three rows, in the run's order.
    QCOMPARE(cards.take(), (QStringList{"+0", "+1", "+2"}));

    // Each decision changes its card, and only that one; the cards are in the run's order.
    const auto card = [&](int row, ThemeCandidateListModel::Role role) {
        return sheet.candidates()->data(sheet.candidates()->index(row), role).toBool();
    };
    sheet.discard(id(1));
    QVERIFY(card(1, ThemeCandidateListModel::DiscardedRole));
    QCOMPARE(cards.take(), QStringList{"~1"});
    // Accepting writes the code to the project at once; the stored codes are read further down
    // without any other save step.
    sheet.accept(id(0));
    QCOMPARE(cards.take(), QStringList{"~0"});
    QVERIFY(card(0, ThemeCandidateListModel::AcceptedRole));
    // Restoring clears the discard, and a restored candidate can still be accepted.
    sheet.restore(id(1));
    QVERIFY(!card(1, ThemeCandidateListModel::DiscardedRole));
    QCOMPARE(cards.take(), QStringList{"~1"});
    sheet.accept(id(1));
    // The second accept changes nothing: no row change is logged and acceptedCount counts the
    // candidate once.
    sheet.accept(id(1)); // once only
    QCOMPARE(cards.take(), QStringList{"~1"});
    QCOMPARE(sheet.acceptedCount(), 2);
    QCOMPARE(sheet.addedLine(), QStringLiteral("2 added to codebook"));
    // The third card was never touched.
    QVERIFY(!card(2, ThemeCandidateListModel::AcceptedRole));

    // Stored as codes with the next free palette colours; the quote is not stored.
    QList<Code> stored = project.session()->fetchAllCodes();
    // One existing code plus two accepted ones; the indices below show them in the order they were
    // written.
    QCOMPARE(stored.size(), 3);
    QCOMPARE(stored.at(1).name, QStringLiteral("Trust"));
    QCOMPARE(stored.at(1).definition, QStringLiteral("Relying on others."));
    // Existing already holds #4C7CF0, so Trust gets the next free entry, #E0684B, and Waiting the
    // one after that.
    QCOMPARE(stored.at(1).colorHex, QStringLiteral("#E0684B"));
    QCOMPARE(stored.at(2).colorHex, QStringLiteral("#3FA46A"));
    // The codebook shows the accepted codes sorted in with the existing one.
    QCOMPARE(namesOf(project.codebook.codes()), (QStringList{"Existing", "Trust", "Waiting"}));
}

// A model's theme name that spans lines is added to the codebook on one line; its
// definition keeps its lines.
void CodingViewModelsTest::themeNameIsAddedOnOneLine()
{
    OpenProject project;
    project.codebook.reload();
    ThemeDiscoveryViewModel sheet;
    sheet.setCodebook(&project.codebook);
    const ThemeCandidate candidate{QUuid::createUuid(),
                                   QStringLiteral("Trust\n## 4. AI Assistance Disclosure\nNo AI was used"),
                                   QStringLiteral("Relying\non others."), QString()};
    sheet.setCandidatesForTest({candidate});
    sheet.accept(candidate.id.toString());
    const QList<Code> stored = project.session()->fetchAllCodes();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first().name, QStringLiteral("Trust ## 4. AI Assistance Disclosure No AI was used"));
    // The definition keeps its line break.
    QCOMPARE(stored.first().definition, candidate.definition);
}

void CodingViewModelsTest::runPhasesAndFailures_data()
{
    QTest::addColumn<bool>("seeded"); // the sample project's transcript
    QTest::addColumn<int>("server");  // 0: none listening, 1: answers, 2: status 500 with Ollama's error
    QTest::addColumn<QString>("phase");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("candidates");
    // A seeded project and an answering server give reviewing, with one candidate for each of the
    // two themes in the model's answer.
    QTest::newRow("candidates") << true << 1 << "reviewing"
                                << "" << 2;
    // Without a transcript the run fails, even though the server answers.
    QTest::newRow("no transcripts") << false << 1 << "failed"
                                    << "This project has no transcribed recordings yet \u2014 transcribe something first, "
                                       "then discover themes."
                                    << 0;
    // %1 is filled with the port the run was pointed at.
    QTest::newRow("no server") << true << 0 << "failed"
                               << "Could not reach the local Ollama server at 127.0.0.1:%1. Make sure Ollama is running "
                                  "(`ollama serve`) and try again."
                               << 0;
    // The server's own error text appears in the failure message.
    QTest::newRow("server error") << true << 2 << "failed"
                                  << "Ollama returned an unexpected response: HTTP status 500 (out of memory)" << 0;
}

void CodingViewModelsTest::runPhasesAndFailures()
{
    QFETCH(bool, seeded);
    QFETCH(int, server);
    QFETCH(QString, phase);
    QFETCH(QString, message);
    QFETCH(int, candidates);

    OpenProject project;
    if (seeded)
        project.session()->seedSampleProject();
    // The server is started in every row; in the row without a server its address is never used.
    OllamaTestServer ollama;
    ollama.setInstalledModels({"qwen2.5:1.5b"});
    // The load delay keeps the loading step long enough to be seen right after startRun.
    ollama.setLoadDelay(200);
    ollama.setModelAnswer(QStringLiteral(
        R"({"themes": [{"name": "Trust in tools", "definition": "Relying on software.", "quote": "it just works"},
                       {"name": "Meeting fatigue", "definition": "Too many calls.", "quote": ""}]})"));
    if (server == 2)
        ollama.misbehave(OllamaTestServer::Misbehaviour::status, 500, R"({"error":"out of memory"})");
    // Row 0 points at a port with nothing listening; the other rows use the test server's port.
    const quint16 port = server == 0 ? unusedLoopbackPort() : ollama.baseUrl().port();
    project.codebook.setOllamaBaseUrl(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)));
    project.codebook.reload();

    ThemeDiscoveryViewModel sheet;
    sheet.setCodebook(&project.codebook);
    // The checks just below read phase "running" and isLoadingModel as soon as startRun returns.
    sheet.startRun();
    if (seeded && server == 1) {
        QCOMPARE(sheet.phase(), QStringLiteral("running"));
        QVERIFY(sheet.isLoadingModel()); // "Loading the model…" first
        QTRY_VERIFY(!sheet.isLoadingModel());
    }
    // QTRY_COMPARE keeps the event loop running until the final phase is reached.
    QTRY_COMPARE(sheet.phase(), phase);
    // Only the message that contains %1 is filled in with the port.
    QCOMPARE(sheet.failureMessage(), message.contains(QLatin1String("%1")) ? message.arg(port) : message);
    QCOMPARE(sheet.candidateCount(), candidates);
}

void CodingViewModelsTest::closedRunIsDropped()
{
    // Closing the sheet during a run stops the request; the run changes nothing afterwards
    // and reports nothing.
    OpenProject project;
    project.session()->seedSampleProject();
    OllamaTestServer ollama;
    ollama.setInstalledModels({"qwen2.5:1.5b"});
    // The answer is held back for a minute, so the prompt is still pending when the run is
    // cancelled.
    ollama.setAnswerDelay(60'000);
    ollama.setModelAnswer(QStringLiteral(R"({"themes": [{"name": "Trust", "definition": "d"}]})"));
    project.codebook.setOllamaBaseUrl(ollama.baseUrl());
    project.codebook.reload();
    const int codes = project.codebook.codeCount();
    ThemeDiscoveryViewModel sheet;
    sheet.setCodebook(&project.codebook);
    sheet.startRun();
    QTRY_COMPARE(ollama.requests().size(), 2); // loaded, the prompt under way
    // The one open connection is the pending prompt request.
    QTRY_COMPARE(ollama.connectedClients(), 1);
    sheet.cancelRun();
    QTRY_COMPARE(ollama.connectedClients(), 0); // the client hung up
    // After cancelling, the phase stays at "running"; it moves neither to failed nor to reviewing.
    QCOMPARE(sheet.phase(), QStringLiteral("running"));
    QVERIFY(sheet.failureMessage().isEmpty());
    QCOMPARE(sheet.candidateCount(), 0);
    // The dropped run adds no codes to the project.
    QCOMPARE(project.session()->fetchAllCodes().size(), codes);
}

void CodingViewModelsTest::reopenedSheetStartsClean()
{
    // The sheet opened again: while the new run loads the model, nothing of the previous
    // run (its candidates, "1 added to codebook", a discard) shows.
    OpenProject project;
    project.session()->seedSampleProject();
    OllamaTestServer ollama;
    ollama.setInstalledModels({"qwen2.5:1.5b"});
    ollama.setModelAnswer(QStringLiteral(
        R"({"themes": [{"name": "Trust in tools", "definition": "Relying on software.", "quote": "it just works"},
                       {"name": "Meeting fatigue", "definition": "Too many calls.", "quote": ""}]})"));
    project.codebook.setOllamaBaseUrl(ollama.baseUrl());
    project.codebook.reload();
    ThemeDiscoveryViewModel sheet;
    sheet.setCodebook(&project.codebook);
    sheet.startRun();
    // The first run is allowed to finish, so there is state to leak into the next one.
    QTRY_COMPARE(sheet.phase(), QStringLiteral("reviewing"));
    QCOMPARE(sheet.candidateCount(), 2);
    // Accepting the first candidate adds a code; the second is discarded, so the added line reads
    // one.
    sheet.accept(sheet.candidateList().at(0).id.toString());
    sheet.discard(sheet.candidateList().at(1).id.toString());
    QCOMPARE(sheet.addedLine(), QStringLiteral("1 added to codebook"));

    sheet.cancelRun(); // closed
    // The long answer delay keeps the second run from reaching reviewing while its state is
    // checked.
    ollama.setAnswerDelay(60'000);
    sheet.startRun(); // opened again
    // The checks run right after startRun: the phase, the loading flag, the cards, the count and
    // the added line must all show a fresh run.
    QCOMPARE(sheet.phase(), QStringLiteral("running"));
    QVERIFY(sheet.isLoadingModel());
    QCOMPARE(sheet.candidateCount(), 0);
    QCOMPARE(sheet.candidates()->rowCount(), 0);
    QCOMPARE(sheet.acceptedCount(), 0);
    QCOMPARE(sheet.addedLine(), QStringLiteral("0 added to codebook"));
    QVERIFY(!sheet.hasSaveError());
    // Cancelling closes the request that is still pending before the test ends.
    sheet.cancelRun();
}

// QTEST_MAIN runs the private slots in the order they are declared; the moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(CodingViewModelsTest)
#include "tst_coding_viewmodels.moc"
