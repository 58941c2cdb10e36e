/*
 * Finds, reports on, downloads and installs the files of the two speech models, the recognizer and
 * the diarizer, through their providers. Each kind has one Turn, so only one transfer of a model
 * runs at a time. A caller that arrives during a transfer is handed that transfer's progress until
 * it ends. Then it either stops because the model is present or runs a transfer of its own. A
 * finished install raises the kind's generation, so the engine makes its cached recognizer or
 * diarizer again. Provider errors become SpeechModelError with text for the user.
 */
#include <kavrin/engine/SpeechModels.h>

#include <kavrin/download/ModelsFolder.h>
#include <kavrin/model/CancellationError.h>
#include <kavrin/transcription/ModelTransfer.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace kavrin {

using transcription::ModelTransferError;
using transcription::ModelTransferProgress;

namespace {

// Picks the kind's entry in the two-entry m_turns array: the recognizer is entry 0 and any other
// kind is entry 1.
std::size_t indexOf(SpeechModelKind kind) { return kind == SpeechModelKind::recognizer ? 0 : 1; }

// Trims the text and ends it with a full stop unless it is empty or has one already, so "disk
// error " becomes "disk error.".
QString sentence(QString text)
{
    text = text.trimmed();
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    return text;
}

SpeechModelError::Reason reasonOf(ModelTransferError::Reason reason)
{
    using From = ModelTransferError::Reason;
    using To = SpeechModelError::Reason;
    switch (reason) {
    case From::noConnection: return To::noConnection;
    case From::serverRefused: return To::serverRefused;
    case From::diskFull: return To::diskFull;
    case From::damaged: return To::damaged;
    case From::wrongFile: return To::wrongFile;
    case From::other: return To::other;
    }
    // Reached only for a value outside the listed enumerators.
    return To::other;
}

// Adds up the sizes of regular and hidden files in every subfolder and skips symbolic links. A
// missing or empty folder gives 0.
qint64 sizeOf(const QString& folder)
{
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext())
        total += it.nextFileInfo().size();
    return total;
}

} // namespace

SpeechModelError::SpeechModelError(SpeechModelKind model, Reason reason, QString description, QString reasonText,
                                   QString detail)
    : Error(std::move(description)), m_model(model), m_reason(reason), m_reasonText(std::move(reasonText)),
      m_detail(std::move(detail))
{
}

SpeechModelError SpeechModelError::unusable(SpeechModelKind model, const QString& folder, const QString& detail)
{
    // The folder is shown with native separators and the detail as a sentence. The description
    // adds what to do next, and the detail is also kept as it came.
    const QString reasonText = QStringLiteral("The %1 in %2 can't be used: %3")
                                   .arg(SpeechModels::modelName(model), QDir::toNativeSeparators(folder), sentence(detail));
    return SpeechModelError(model, Reason::unusable,
                            reasonText
                                + QStringLiteral(" Choose another model file in Speech Models, or delete that folder to "
                                                 "download the model again."),
                            reasonText, detail);
}

// Transfer state of one model kind, shared by every caller of takeTurn and guarded by mutex. busy
// marks a running transfer. done and total are its last report, where total -1 means not yet
// known. progressCount grows with each report so that waiting callers notice new steps. generation
// counts finished installs.
struct SpeechModels::Turn {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool busy = false;
    std::int64_t done = 0;
    std::int64_t total = -1;
    std::uint64_t progressCount = 0;
    std::uint64_t generation = 0;
};

SpeechModels::SpeechModels(std::shared_ptr<transcription::SpeechRecognizerProvider> recognizerProvider,
                           std::shared_ptr<transcription::SpeakerDiarizerProvider> diarizerProvider,
                           std::optional<QString> modelsDirectory)
    : m_recognizerProvider(std::move(recognizerProvider)), m_diarizerProvider(std::move(diarizerProvider)),
      m_modelsDirectory(modelsDirectory ? *modelsDirectory : defaultModelsDirectory()), m_turns(std::make_unique<Turn[]>(2))
{
}

SpeechModels::~SpeechModels() = default;

QString SpeechModels::modelName(SpeechModelKind kind)
{
    return kind == SpeechModelKind::recognizer ? QStringLiteral("speech recognition model")
                                               : QStringLiteral("speaker detection model");
}

QString SpeechModels::productName(SpeechModelKind kind)
{
    return kind == SpeechModelKind::recognizer ? QStringLiteral("Whisper") : QStringLiteral("x-vector diarizer");
}

transcription::ModelProvider* SpeechModels::provider(SpeechModelKind kind) const
{
    if (kind == SpeechModelKind::recognizer)
        return m_recognizerProvider.get();
    return m_diarizerProvider.get();
}

QString SpeechModels::folder(SpeechModelKind kind) const
{
    // Empty when no models directory is set or the build has no provider for the kind. Otherwise
    // the provider names the folder under the models directory, converted through the local
    // file-name encoding both ways.
    if (m_modelsDirectory.isEmpty() || !provider(kind))
        return {};
    return QFile::decodeName(provider(kind)->modelFolder(QFile::encodeName(m_modelsDirectory).toStdString()).c_str());
}

SpeechModelStatus SpeechModels::status(SpeechModelKind kind) const
{
    SpeechModelStatus status;
    status.inThisBuild = provider(kind) != nullptr;
    // A kind missing from the build reports only inThisBuild false and leaves the other fields at
    // their defaults.
    if (!status.inThisBuild)
        return status;
    status.folder = folder(kind);
    status.present = !status.folder.isEmpty() && QFileInfo(status.folder).isDir();
    status.bytes = status.present ? sizeOf(status.folder) : 0;
    status.source = QUrl(QString::fromStdString(provider(kind)->sourceAddress()));
    return status;
}

std::uint64_t SpeechModels::generation(SpeechModelKind kind) const
{
    Turn& turn = m_turns[indexOf(kind)];
    // Read under the lock because install raises it from another thread.
    std::lock_guard lock(turn.mutex);
    return turn.generation;
}

// Always throws. Only a ModelTransferError keeps its own reason; any other exception counts as
// other. The server name comes from the provider's source address, and the text leaves it out when
// that address has no host.
void SpeechModels::fail(SpeechModelKind kind, bool downloading, const std::exception& error) const
{
    const auto* transfer = dynamic_cast<const ModelTransferError*>(&error);
    const Reason reason = transfer ? reasonOf(transfer->reason()) : Reason::other;
    const QString detail = errorDescription(error);
    const SpeechModelStatus state = status(kind);
    const QString host = state.source.host();
    QString reasonText;
    switch (reason) {
    case Reason::noConnection:
        reasonText = host.isEmpty() ? QStringLiteral("This computer couldn't connect to the server.")
                                    : QStringLiteral("This computer couldn't connect to %1.").arg(host);
        break;
    case Reason::serverRefused:
        reasonText = host.isEmpty() ? QStringLiteral("The server refused the download.")
                                    : QStringLiteral("The server %1 refused the download.").arg(host);
        break;
    case Reason::diskFull:
        reasonText =
            QStringLiteral("There isn't enough free disk space in %1.").arg(QDir::toNativeSeparators(m_modelsDirectory));
        break;
    case Reason::damaged:
        reasonText = QStringLiteral("What arrived wasn't the published model, so it was discarded.");
        break;
    case Reason::wrongFile:
    case Reason::unusable:
    // These reasons have no fixed wording, so the error's own description is used.
    case Reason::other: reasonText = sentence(detail); break;
    }
    // Outside a download (an install), the short reason is the whole message.
    if (!downloading)
        throw SpeechModelError(kind, reason, reasonText, reasonText, detail);

    QString waysForward;
    switch (reason) {
    case Reason::noConnection:
        waysForward = QStringLiteral("Connect to the internet and retry, or get the model file on another computer and "
                                     "add it in Speech Models.");
        break;
    case Reason::serverRefused:
        waysForward = QStringLiteral("Retry later, or get the model file on another computer and add it in Speech Models.");
        break;
    case Reason::diskFull: waysForward = QStringLiteral("Free up some disk space, then retry."); break;
    // Covers damaged, wrongFile, unusable and other.
    default: waysForward = QStringLiteral("Retry, or add the model file yourself in Speech Models."); break;
    }
    throw SpeechModelError(kind, reason,
                           QStringLiteral("Kavrin couldn't download the %1 (%2). %3 %4")
                               .arg(modelName(kind), productName(kind), reasonText, waysForward),
                           reasonText, detail);
}

void SpeechModels::makeModelsDirectory(SpeechModelKind kind) const
{
    if (m_modelsDirectory.isEmpty()) {
        const QString text = QStringLiteral("There is no data folder to keep the speech models in.");
        throw SpeechModelError(kind, Reason::other, text, text, text);
    }
    // mkpath also succeeds when the folder already exists, so only a real failure to create it
    // throws.
    if (!QDir().mkpath(m_modelsDirectory)) {
        const QString text = QStringLiteral("The folder for speech models, %1, could not be created.")
                                 .arg(QDir::toNativeSeparators(m_modelsDirectory));
        throw SpeechModelError(kind, Reason::other, text, text, text);
    }
}

template<class Work>
void SpeechModels::takeTurn(SpeechModelKind kind, const ModelTransferProgress& onProgress, std::stop_token stop,
                            bool skipWhenPresent, Work&& work)
{
    // Checked before any lock is taken, so a kind missing from the build never touches its turn.
    if (!provider(kind))
        throw std::runtime_error(kind == SpeechModelKind::recognizer
                                     ? "The speech recognizer is not available in this build."
                                     : "The speaker diarizer is not available in this build.");
    Turn& turn = m_turns[indexOf(kind)];
    std::unique_lock lock(turn.mutex);
    // Another caller's transfer of this model: its progress so far, then each step of it up
    // to its end, is passed on while this caller waits for it.
    const bool joined = turn.busy;
    std::uint64_t seen = 0;
    while (joined) {
        if (turn.progressCount != seen) {
            seen = turn.progressCount;
            const std::int64_t done = turn.done;
            const std::int64_t total = turn.total;
            // The caller's callback runs without the lock so it cannot hold up the transfer's own
            // progress reports.
            lock.unlock();
            const bool goOn = !onProgress || onProgress(done, total);
            lock.lock();
            if (!goOn)
                throw CancellationError();
            // Looks again for a newer step before testing busy, so the last report of a transfer
            // that ends right after it is still passed on.
            continue;
        }
        if (!turn.busy)
            break;
        // The wait also returns when a stop is requested, and that ends this caller with a
        // cancellation.
        turn.changed.wait(lock, stop, [&] { return !turn.busy || turn.progressCount != seen; });
        if (stop.stop_requested())
            throw CancellationError();
    }
    // That transfer may have brought the model; if it failed, this caller tries on its own.
    if (skipWhenPresent && QFileInfo(folder(kind)).isDir())
        return;
    // Claims the turn. progressCount is not reset, because waiting callers compare it only with
    // the value they saw last.
    turn.busy = true;
    turn.done = 0;
    turn.total = -1;
    lock.unlock();
    // Runs when work returns or throws. It clears busy and wakes the waiting callers, who would
    // otherwise wait until the turn was next used.
    struct Release {
        Turn& turn;
        ~Release()
        {
            {
                std::lock_guard lock(turn.mutex);
                turn.busy = false;
            }
            turn.changed.notify_all();
        }
    } release{turn};
    // Each step is recorded under the lock and announced to the waiting callers, then passed to
    // this caller's callback. Only this caller's answer is returned, so a waiting caller that
    // stops ends only its own wait.
    work([&](std::int64_t done, std::int64_t total) {
        {
            std::lock_guard progressLock(turn.mutex);
            turn.done = done;
            turn.total = total;
            ++turn.progressCount;
        }
        turn.changed.notify_all();
        return !onProgress || onProgress(done, total);
    });
}

void SpeechModels::prepare(SpeechModelKind kind, const ModelTransferProgress& onProgress, std::stop_token stop)
{
    takeTurn(kind, onProgress, stop, true, [&](const ModelTransferProgress& progress) {
        makeModelsDirectory(kind);
        try {
            // A cancellation passes through unchanged so it is not reported as a failed download.
            // Any other error goes to fail as a download error.
            provider(kind)->prepareModel(QFile::encodeName(folder(kind)).toStdString(), progress, stop);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& e) {
            fail(kind, true, e);
        }
    });
}

void SpeechModels::install(SpeechModelKind kind, const QString& file, const ModelTransferProgress& onProgress,
                           std::stop_token stop)
{
    takeTurn(kind, onProgress, stop, false, [&](const ModelTransferProgress& progress) {
        makeModelsDirectory(kind);
        try {
            // Not a download, so fail gives the short message. The selected file is passed in the
            // local file-name encoding, like the folder.
            provider(kind)->installModel(QFile::encodeName(folder(kind)).toStdString(),
                                         QFile::encodeName(file).toStdString(), progress, stop);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& e) {
            fail(kind, false, e);
        }
        // Reached only when installModel returned, because fail always throws. The lock is free
        // here because takeTurn released it before calling work.
        Turn& turn = m_turns[indexOf(kind)];
        std::lock_guard lock(turn.mutex);
        ++turn.generation;
    });
}

} // namespace kavrin
