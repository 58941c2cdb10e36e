// Kavrin: the application entry. One window showing the root view over the one AppState.
// `kavrin [project]` opens the project folder it is given, or the one a folder it is given is
// in. The desktop entry passes the folder the user opened with Kavrin as a local path ("%f":
// one run per folder when several are chosen, as each run shows one project).

#include "AppState.h"
#include "AppWindow.h"
#include "BundleSession.h"

#include <kavrin/engine/DefaultTranscriptionEngine.h>
#include <kavrin/engine/TranscriptionCoordinator.h>

#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QIcon>

int main(int argc, char* argv[])
{
    kavrin::AppWindow::choosePlatformTheme();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Kavrin"));
    QGuiApplication::setOrganizationName(QStringLiteral("Kavrin"));
    QGuiApplication::setApplicationVersion(QStringLiteral(KAVRIN_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("kavrin"));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/kavrin/kavrin.svg")));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The local-first workstation for qualitative research."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(
        QStringLiteral("project"),
        QStringLiteral("A Kavrin project folder (.qproj), or a folder in one, to open: a path or a file URL."),
        QStringLiteral("[project]"));
    parser.process(app);

    // One coordinator for the whole run, shared by every project opened in it.
    const auto engine = kavrin::makeTranscriptionEngine();
    kavrin::AppState state(kavrin::makeBundleOpener(std::make_shared<kavrin::TranscriptionCoordinator>(engine)),
                           kavrin::RecentProjects::inUserSettings());
    state.setSpeechModels(engine->models());
    state.openFromCommandLine(parser.positionalArguments(), QDir::currentPath());
    kavrin::AppWindow window(&state);
    if (!window.load())
        return 1;
    return app.exec();
}
