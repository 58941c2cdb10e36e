// Starts one coordinator operation on a bundle and waits to be killed: the crash that the
// next opening of the bundle has to cope with.
//
//   transcription_crash_helper transcribe|retranscribe <bundle path> <recording id>
//     runs with a recognizer whose model download never ends and prints "running" once the
//     run is under way;
//   transcription_crash_helper import <bundle path> <source file>
//     prints "open" once it holds the bundle, then imports the file; the test holds the import
//     where it wants it by keeping the database locked.

#include "ScriptedModels.h"

#include <kavrin/data/QProjectBundle.h>
#include <kavrin/engine/TranscriptionCoordinator.h>

#include <QCoreApplication>
#include <QUrl>

#include <cstdio>

using namespace kavrin;

namespace {

void announce(const char* word)
{
    std::puts(word);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString mode = argc == 4 ? QString::fromLatin1(argv[1]) : QString();
    if (mode != QLatin1String("transcribe") && mode != QLatin1String("retranscribe") && mode != QLatin1String("import")) {
        std::fprintf(stderr, "usage: transcription_crash_helper transcribe|retranscribe <bundle> <recording id>\n"
                             "       transcription_crash_helper import <bundle> <source file>\n");
        return 2;
    }
    const QString bundlePath = QString::fromLocal8Bit(argv[2]);
    const QProjectBundle bundle = QProjectBundle::open(bundlePath);

    auto recognizer = std::make_shared<testing::RecognizerScript>();
    recognizer->slowDownload = true;
    auto diarizer = std::make_shared<testing::DiarizerScript>();
    auto engine = std::make_shared<TranscriptionEngine>(std::make_shared<testing::ScriptedRecognizerProvider>(recognizer),
                                                        std::make_shared<testing::ScriptedDiarizerProvider>(diarizer),
                                                        bundlePath + QStringLiteral("-models"));
    TranscriptionCoordinator coordinator(engine);

    if (mode == QLatin1String("import")) {
        announce("open");
        coordinator.importRecording(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[3])), bundle).waitForFinished();
        announce("imported"); // the test kills the helper before this
        return 1;
    }

    const std::optional<Recording> recording = bundle.database().fetchRecording(QUuid(QString::fromLatin1(argv[3])));
    if (!recording) {
        std::fprintf(stderr, "no such recording\n");
        return 2;
    }
    std::atomic<bool> announced = false;
    const TranscriptionProgress onProgress = [&](const TranscriptionPhase& phase) {
        if (phase.kind == TranscriptionPhase::Kind::downloadingWhisperModel && !announced.exchange(true))
            announce("running");
    };
    auto run = mode == QLatin1String("retranscribe") ? coordinator.retranscribe(*recording, bundle, onProgress)
                                                     : coordinator.transcribe(*recording, bundle, onProgress);
    run.waitForFinished(); // never returns: the download only ends when stopped
    return 1;
}
