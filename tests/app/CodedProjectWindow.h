#pragma once
// The headless project window over a real coded bundle, shared by the QML tests that start
// from one: opened in each test's init(), torn down in cleanup() with no warning left behind.

#include "CodingFixture.h"
#include "QmlHarness.h"
#include "ScriptedCoordinator.h"

#include <AppState.h>
#include <BundleSession.h>

#include <QObject>
#include <QTest>

#include <memory>

namespace kavrin::test {

class CodedProjectWindowTest : public QObject {
protected:
    std::unique_ptr<CodingBundle> files;
    std::unique_ptr<ScriptedCoordinator> engine;
    std::unique_ptr<AppState> state;
    std::unique_ptr<QmlHarness> ui;

    const CodingFixture& content() const { return files->content; }

    void openWindow()
    {
        QmlHarness::warnings().clear();
        files = std::make_unique<CodingBundle>();
        engine = std::make_unique<ScriptedCoordinator>();
        state = std::make_unique<AppState>(makeBundleOpener(engine->coordinator));
        ui = std::make_unique<QmlHarness>(state.get());
        QVERIFY(ui->load());
        state->openProject(QUrl::fromLocalFile(files->path));
        QTRY_VERIFY(ui->item(QStringLiteral("projectView")));
    }
    // The window goes before the bundle's folder does.
    void closeWindow()
    {
        ui.reset();
        state.reset();
        engine.reset();
        files.reset();
        const QStringList warnings = QmlHarness::warnings();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }
};

} // namespace kavrin::test
