#pragma once
// The two speech models on disk, in the one models folder: where each is kept, whether it is
// there, and the two ways to put it there (a download from its publisher, or a file the user
// chose). The engine obtains its models through this object before it creates the recognizer
// and the diarizer from them, and the Speech Models screen shows and changes them.
//
// Operations on one model take turns: a download started by the screen and a run that needs
// the same model share that download (the run waits for it and sees its progress).

#include <kavrin/model/Error.h>
#include <kavrin/transcription/SpeakerDiarizer.h>
#include <kavrin/transcription/SpeechRecognizer.h>

#include <QString>
#include <QUrl>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace kavrin {

enum class SpeechModelKind { recognizer, diarizer };

// A model that is missing and could not be obtained, or that is in place but does not load.
// description() is the whole story for an alert: which model, why, and the ways forward.
class SpeechModelError : public Error {
public:
    enum class Reason {
        noConnection,  // the server could not be reached
        serverRefused, // the server answered with an error
        diskFull,      // no room for the files
        damaged,       // what arrived was not the published model
        wrongFile,     // a file the user chose is not this model
        unusable,      // the model in place does not load
        other
    };

    SpeechModelError(SpeechModelKind model, Reason reason, QString description, QString reasonText, QString detail);
    // The model in `folder` does not load; `detail` is the loader's sentence.
    static SpeechModelError unusable(SpeechModelKind model, const QString& folder, const QString& detail);

    SpeechModelKind model() const { return m_model; }
    Reason reason() const { return m_reason; }
    // Whether the model is missing (a failed download) rather than present and unusable.
    bool isMissing() const { return m_reason != Reason::unusable && m_reason != Reason::wrongFile; }
    // The reason alone, one sentence ("This computer couldn't connect to huggingface.co.").
    QString reasonText() const { return m_reasonText; }
    // The underlying component's own sentence.
    QString detail() const { return m_detail; }

private:
    SpeechModelKind m_model;
    Reason m_reason;
    QString m_reasonText;
    QString m_detail;
};

struct SpeechModelStatus {
    bool inThisBuild = false; // this build has the engine that runs the model
    bool present = false;     // its files are in place
    QString folder;           // where they are, or go; empty without a data folder
    qint64 bytes = 0;         // their size on disk
    QUrl source;              // where it is downloaded from
};

class SpeechModels {
public:
    // modelsDirectory: where both models are kept; by default defaultModelsDirectory()
    // (~/.local/share/Kavrin/models). A provider may be null in a build without that model.
    SpeechModels(std::shared_ptr<transcription::SpeechRecognizerProvider> recognizerProvider,
                 std::shared_ptr<transcription::SpeakerDiarizerProvider> diarizerProvider,
                 std::optional<QString> modelsDirectory = std::nullopt);
    ~SpeechModels();

    SpeechModels(const SpeechModels&) = delete;
    SpeechModels& operator=(const SpeechModels&) = delete;

    QString modelsDirectory() const { return m_modelsDirectory; }
    SpeechModelStatus status(SpeechModelKind kind) const;

    // Makes the model's files present: nothing happens when they are, else they are
    // downloaded (byte progress; a download another caller started is waited for and its
    // progress passed on). Throws SpeechModelError, kavrin::CancellationError when the
    // progress callback returned false or `stop` was requested, std::runtime_error when this
    // build lacks the model's engine.
    void prepare(SpeechModelKind kind, const transcription::ModelTransferProgress& onProgress, std::stop_token stop);
    // Checks the file the user chose and puts it in place of the model's files. Throws as
    // prepare() (reason wrongFile for a file that is not the model).
    void install(SpeechModelKind kind, const QString& file, const transcription::ModelTransferProgress& onProgress,
                 std::stop_token stop);
    // Counts the installs of a model: a recognizer or diarizer made before the last one is stale.
    std::uint64_t generation(SpeechModelKind kind) const;

    transcription::SpeechRecognizerProvider* recognizerProvider() const { return m_recognizerProvider.get(); }
    transcription::SpeakerDiarizerProvider* diarizerProvider() const { return m_diarizerProvider.get(); }

    // What the user calls each model, lower case ("speech recognition model"), and the name
    // of the engine that runs it ("Whisper").
    static QString modelName(SpeechModelKind kind);
    static QString productName(SpeechModelKind kind);

private:
    using Reason = SpeechModelError::Reason;
    struct Turn;
    template<class Work>
    void takeTurn(SpeechModelKind kind, const transcription::ModelTransferProgress& onProgress, std::stop_token stop,
                  bool skipWhenPresent, Work&& work);
    [[noreturn]] void fail(SpeechModelKind kind, bool downloading, const std::exception& error) const;
    // The provider of the model, null in a build without it.
    transcription::ModelProvider* provider(SpeechModelKind kind) const;
    QString folder(SpeechModelKind kind) const;
    void makeModelsDirectory(SpeechModelKind kind) const;

    std::shared_ptr<transcription::SpeechRecognizerProvider> m_recognizerProvider;
    std::shared_ptr<transcription::SpeakerDiarizerProvider> m_diarizerProvider;
    QString m_modelsDirectory;
    std::unique_ptr<Turn[]> m_turns; // one per kind
};

} // namespace kavrin
