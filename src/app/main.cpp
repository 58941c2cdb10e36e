// Kavrin: the application entry. One window showing the root view over the one AppState.

#include "AppState.h"
#include "AppWindow.h"
#include "BundleSession.h"

#include <kavrin/engine/DefaultTranscriptionEngine.h>
#include <kavrin/engine/TranscriptionCoordinator.h>

#include <QGuiApplication>
#include <QIcon>

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Kavrin"));
    QGuiApplication::setOrganizationName(QStringLiteral("Kavrin"));
    QGuiApplication::setApplicationVersion(QStringLiteral(KAVRIN_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("kavrin"));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/kavrin/kavrin.svg")));

    // One coordinator for the whole run, shared by every project opened in it.
    kavrin::AppState state(
        kavrin::makeBundleOpener(std::make_shared<kavrin::TranscriptionCoordinator>(kavrin::makeTranscriptionEngine())));
    kavrin::AppWindow window(&state);
    if (!window.load())
        return 1;
    return app.exec();
}
