// Runs one transcription of a recording in a bundle with a recognizer whose model download
// never ends, prints "running" once the run is under way, and waits to be killed: the crash
// that the orphan scan has to find afterwards.
//
//   transcription_crash_helper <bundle path> <recording id>

#include "ScriptedModels.h"

#include <kavrin/data/QProjectBundle.h>
#include <kavrin/transcription/TranscriptionCoordinator.h>

#include <QCoreApplication>

#include <cstdio>

using namespace kavrin;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: transcription_crash_helper <bundle> <recording id>\n");
        return 2;
    }
    const QProjectBundle bundle = QProjectBundle::open(QString::fromLocal8Bit(argv[1]));
    const std::optional<Recording> recording = bundle.database().fetchRecording(QUuid(QString::fromLatin1(argv[2])));
    if (!recording) {
        std::fprintf(stderr, "no such recording\n");
        return 2;
    }

    auto recognizer = std::make_shared<testing::RecognizerScript>();
    recognizer->slowDownload = true;
    auto diarizer = std::make_shared<testing::DiarizerScript>();
    const QString models = QString::fromLocal8Bit(argv[1]) + QStringLiteral("-models");
    auto engine = std::make_shared<TranscriptionEngine>(std::make_shared<testing::ScriptedRecognizerProvider>(recognizer),
                                                        std::make_shared<testing::ScriptedDiarizerProvider>(diarizer), models);
    TranscriptionCoordinator coordinator(engine);
    std::atomic<bool> announced = false;
    auto run = coordinator.transcribe(*recording, bundle, [&](const TranscriptionPhase& phase) {
        if (phase.kind == TranscriptionPhase::Kind::downloadingWhisperModel && !announced.exchange(true)) {
            std::puts("running");
            std::fflush(stdout);
        }
    });
    run.waitForFinished(); // never returns: the download only ends when stopped
    return 1;
}
