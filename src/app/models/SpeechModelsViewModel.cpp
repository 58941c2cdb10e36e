/*
 * Backs the Speech Models panel: it reads the recognizer's and diarizer's status from the shared
 * SpeechModels and hands one card row per kind to its list. A download or file copy runs on a
 * thread pool, at most one per kind, tracked in m_transfers. Progress and the outcome are posted
 * back to the GUI thread, where update rebuilds the rows. A failure leaves a problem on its card
 * and raises the panel's error alert.
 */
#include "SpeechModelsViewModel.h"

#include "ProjectFileInfo.h"

#include <kavrin/model/CancellationError.h>

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QtConcurrent/QtConcurrentRun>

namespace kavrin {

namespace {

std::optional<SpeechModelKind> kindFromText(const QString& text)
{
    // Unknown text gives nothing, and every caller then ignores the request.
    if (text == QLatin1String("recognizer"))
        return SpeechModelKind::recognizer;
    if (text == QLatin1String("diarizer"))
        return SpeechModelKind::diarizer;
    return std::nullopt;
}

QString kindText(SpeechModelKind kind)
{
    return kind == SpeechModelKind::recognizer ? QStringLiteral("recognizer") : QStringLiteral("diarizer");
}

QString capitalized(QString text)
{
    // Upper-cases only the first character, e.g. "model" becomes "Model"; an empty text is
    // returned as it is.
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

} // namespace

SpeechModelsViewModel::SpeechModelsViewModel(QObject* parent) : QObject(parent), m_list(new SpeechModelListModel(this)) {}

SpeechModelsViewModel::~SpeechModelsViewModel()
{
    // A transfer outliving the panel stops; it reports to nobody.
    for (auto& [kind, transfer] : m_transfers)
        transfer.stop.request_stop();
}

void SpeechModelsViewModel::setAppState(AppState* state)
{
    if (state == m_appState)
        return;
    // Drops every connection from the old state to this panel, so its run changes stop refreshing
    // it.
    if (m_appState)
        disconnect(m_appState, nullptr, this, nullptr);
    m_appState = state;
    // A state without models keeps the ones set before, such as those from setSpeechModels.
    if (state && state->speechModels())
        m_models = state->speechModels();
    // A run starting or ending may have downloaded a model (or found one placed by hand).
    if (state)
        connect(state, &AppState::activeRunsChanged, this, &SpeechModelsViewModel::refresh);
    emit appStateChanged();
    update();
}

void SpeechModelsViewModel::setSpeechModels(std::shared_ptr<SpeechModels> models)
{
    m_models = std::move(models);
    update();
}

QString SpeechModelsViewModel::modelsFolder() const
{
    return m_models ? QDir::toNativeSeparators(m_models->modelsDirectory()) : QString();
}

QList<SpeechModelListModel::Row> SpeechModelsViewModel::readRows() const
{
    QList<SpeechModelListModel::Row> rows;
    if (!m_models)
        return rows;
    for (const SpeechModelKind kind : {SpeechModelKind::recognizer, SpeechModelKind::diarizer}) {
        const SpeechModelStatus status = m_models->status(kind);
        SpeechModelListModel::Row row;
        row.kind = kindText(kind);
        row.title = capitalized(SpeechModels::modelName(kind));
        row.product = SpeechModels::productName(kind);
        row.available = status.inThisBuild;
        row.present = status.present;
        row.folder = QDir::toNativeSeparators(status.folder);
        row.source = status.source.toString();
        // The build is checked first: a model not part of this build reads as such even if its
        // files are present.
        if (!status.inThisBuild)
            row.statusText = QStringLiteral("Not part of this build");
        else if (status.present)
            row.statusText = QStringLiteral("Installed · ") + ProjectFileInfo::formatSize(status.bytes);
        else
            row.statusText = QStringLiteral("Missing");
        const auto transfer = m_transfers.find(kind);
        row.busy = transfer != m_transfers.end();
        if (row.busy) {
            const Transfer& t = transfer->second;
            row.busyText = t.copying ? QStringLiteral("Copying…") : QStringLiteral("Downloading…");
            // A total of 0 or less means the size is unknown: no fraction bar, and the progress
            // text is the bytes done alone. With done 50 and total 200, fraction is 0.25.
            row.hasFraction = t.total > 0;
            row.fraction = t.total > 0 ? double(t.done) / double(t.total) : 0.0;
            row.progressText =
                t.total > 0
                    ? QStringLiteral("%1 of %2").arg(ProjectFileInfo::formatSize(t.done), ProjectFileInfo::formatSize(t.total))
                    : ProjectFileInfo::formatSize(t.done);
        }
        const auto problem = m_problems.find(kind);
        // The reason of the last failed transfer stays on the card until a new transfer of that
        // kind starts.
        row.problem = problem != m_problems.end() ? problem->second : QString();
        rows.append(row);
    }
    return rows;
}

void SpeechModelsViewModel::update()
{
    // What is on disk is read again each time: models may have been placed by hand, or by a run.
    m_list->setRows(readRows());
    emit changed();
}

void SpeechModelsViewModel::refresh() { update(); }

void SpeechModelsViewModel::download(const QString& kind)
{
    if (const auto k = kindFromText(kind))
        start(*k, QString());
}

void SpeechModelsViewModel::chooseFile(const QString& kind, const QUrl& file)
{
    const auto k = kindFromText(kind);
    if (!k || file.isEmpty())
        return;
    start(*k, file.isLocalFile() ? file.toLocalFile() : file.toString());
}

void SpeechModelsViewModel::cancel(const QString& kind)
{
    const auto k = kindFromText(kind);
    if (!k)
        return;
    // Only requests the stop; the entry goes once the worker reports back through finish.
    if (auto it = m_transfers.find(*k); it != m_transfers.end())
        it->second.stop.request_stop();
}

void SpeechModelsViewModel::start(SpeechModelKind kind, const QString& file)
{
    // Ignored without models or while that kind already has a transfer, so each kind has at most
    // one running.
    if (!m_models || m_transfers.contains(kind))
        return;
    // An empty path means download; a path means copy the chosen file.
    const bool copying = !file.isEmpty();
    // The entry is made before update so the card turns busy at once, with its old problem
    // cleared.
    Transfer& transfer = m_transfers[kind];
    transfer.copying = copying;
    m_problems.erase(kind);
    update();

    const std::stop_token stop = transfer.stop.get_token();
    QPointer<SpeechModelsViewModel> guard(this);
    // Posts work to the application object's thread; the guard drops it if the panel was destroyed
    // meanwhile.
    auto onGui = [guard](auto&& work) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, work = std::forward<decltype(work)>(work)] {
                if (guard)
                    work(guard.data());
            },
            Qt::QueuedConnection);
    };
    // Called on the worker thread. Each report updates the card only while the transfer entry
    // still exists. Returning false asks the transfer to stop once cancel or the destructor
    // requested it.
    const transcription::ModelTransferProgress progress = [onGui, kind, stop](std::int64_t done, std::int64_t total) {
        onGui([kind, done, total](SpeechModelsViewModel* self) {
            if (auto it = self->m_transfers.find(kind); it != self->m_transfers.end()) {
                it->second.done = done;
                it->second.total = total;
                self->update();
            }
        });
        return !stop.stop_requested();
    };
    // Held by the work so the models outlive a panel closed mid-transfer.
    std::shared_ptr<SpeechModels> models = m_models;
    (void)QtConcurrent::run([models, kind, file, copying, progress, stop, onGui] {
        std::optional<QString> problem;
        QString message;
        QString title;
        try {
            if (copying)
                models->install(kind, file, progress, stop);
            else
                models->prepare(kind, progress, stop);
        } catch (const CancellationError&) {
        } catch (const SpeechModelError& e) {
            // The card gets the short reason and the alert the full description.
            problem = e.reasonText();
            message = e.description();
            title = copying ? QStringLiteral("Couldn't Add Model File") : QStringLiteral("Couldn't Download Model");
        } catch (const std::exception& e) {
            problem = errorDescription(e);
            message = *problem;
            title = copying ? QStringLiteral("Couldn't Add Model File") : QStringLiteral("Couldn't Download Model");
        }
        // A cancellation reaches finish with no problem, so the card just leaves its busy state.
        onGui([kind, problem, message, title](SpeechModelsViewModel* self) { self->finish(kind, problem, message, title); });
    });
}

void SpeechModelsViewModel::finish(SpeechModelKind kind, const std::optional<QString>& problem, const QString& message,
                                   const QString& title)
{
    // Erasing the entry ends the busy state and turns any late progress report into a no-op.
    m_transfers.erase(kind);
    if (problem) {
        m_problems[kind] = *problem;
        m_error = message;
        m_errorTitle = title;
    }
    update();
    // Emitted for every ending, cancelled and failed ones included.
    emit transferFinished(kindText(kind));
}

void SpeechModelsViewModel::showFolder()
{
    if (!m_models || m_models->modelsDirectory().isEmpty())
        return;
    // The folder is shown even before any model is in it, so files can be placed by hand.
    QDir().mkpath(m_models->modelsDirectory());
    ProjectFileInfo::showInFileManager(m_models->modelsDirectory());
}

void SpeechModelsViewModel::dismissError()
{
    // Only the alert text is cleared; its title and the cards' problems stay.
    m_error.reset();
    update();
}

} // namespace kavrin
