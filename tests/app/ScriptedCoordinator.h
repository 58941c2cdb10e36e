#pragma once
// The application's coordinator over the real engine, whose recognizer and diarizer are the
// scripted stand-ins of the engine tests: everything but the two models is the real chain.

#include <ScriptedModels.h>

#include <kavrin/engine/TranscriptionCoordinator.h>

#include <QTemporaryDir>

#include <memory>

namespace kavrin::test {

struct ScriptedCoordinator {
    std::shared_ptr<testing::RecognizerScript> recognizer = std::make_shared<testing::RecognizerScript>();
    std::shared_ptr<testing::DiarizerScript> diarizer = std::make_shared<testing::DiarizerScript>();
    QTemporaryDir models;
    std::shared_ptr<TranscriptionCoordinator> coordinator = std::make_shared<TranscriptionCoordinator>(
        std::make_shared<TranscriptionEngine>(std::make_shared<testing::ScriptedRecognizerProvider>(recognizer),
                                              std::make_shared<testing::ScriptedDiarizerProvider>(diarizer), models.path()));
};

} // namespace kavrin::test
