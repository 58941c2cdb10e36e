#include "ProjectRuns.h"

#include "ProjectSession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QPointer>
#include <QPromise>

namespace kavrin {

ProjectRuns::ProjectRuns(QObject* parent) : QObject(parent)
{
    m_clock = [timer = std::make_shared<QElapsedTimer>()] {
        if (!timer->isValid())
            timer->start();
        return double(timer->nsecsElapsed()) / 1e9;
    };
}

ProjectRuns::~ProjectRuns() { stopAll(); }

void ProjectRuns::start(ProjectSession& session, const Recording& recording, bool isRetranscribe)
{
    const QUuid id = recording.id;
    const quint64 serial = ++m_lastSerial;
    Run& run = m_runs[id];
    run = Run{serial,
              isRetranscribe,
              StatusOverride::progress(QStringLiteral("Starting…")),
              std::stop_source(),
              recording.durationSeconds,
              std::nullopt,
              {}};

    // A phase that arrives after its run ended (or after the project went away) is dropped;
    // the serial keeps a late phase of an earlier run off a new run of the same recording.
    QPointer<ProjectRuns> guard(this);
    TranscriptionProgress onProgress = [guard, id, serial](const TranscriptionPhase& phase) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, id, serial, phase] {
                if (guard)
                    guard->applyPhase(id, serial, phase);
            },
            Qt::QueuedConnection);
    };

    QFuture<void> future;
    try {
        future = session.transcribe(recording, isRetranscribe, std::move(onProgress), run.stop.get_token());
    } catch (...) {
        // Treated like a run that failed at once.
        QPromise<void> failed;
        failed.start();
        failed.setException(std::current_exception());
        failed.finish();
        future = failed.future();
    }
    emit countChanged();

    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher, id, serial] {
        watcher->deleteLater();
        end(id, serial, watcher->future());
    });
    watcher->setFuture(future);
}

std::optional<StatusOverride> ProjectRuns::progress(const QUuid& id) const
{
    if (auto it = m_runs.constFind(id); it != m_runs.cend())
        return it->progress;
    return std::nullopt;
}

bool ProjectRuns::isRetranscribe(const QUuid& id) const
{
    auto it = m_runs.constFind(id);
    return it != m_runs.cend() && it->isRetranscribe;
}

void ProjectRuns::cancel(const QUuid& id)
{
    if (auto it = m_runs.find(id); it != m_runs.end())
        it->stop.request_stop();
}

void ProjectRuns::stopAll()
{
    for (Run& run : m_runs)
        run.stop.request_stop();
}

void ProjectRuns::applyPhase(const QUuid& id, quint64 serial, const TranscriptionPhase& phase)
{
    auto it = m_runs.find(id);
    if (it == m_runs.end() || it->serial != serial)
        return;
    StatusOverride progress = phaseOverride(phase);
    // Recognition and diarization of a long recording take about as long as its audio: the
    // detail line tells how far they are and, once the pace is known, how long is left.
    using K = TranscriptionPhase::Kind;
    if (phase.kind == K::transcribing || phase.kind == K::diarizing) {
        if (it->paceKind != phase.kind) {
            it->paceKind = phase.kind;
            it->pace = ProgressEstimate();
        }
        it->pace.add(phase.fraction, m_clock());
        progress.detail = it->pace.detail(it->mediaSeconds);
    }
    it->progress = progress;
    emit progressChanged(id);
}

void ProjectRuns::end(const QUuid& id, quint64 serial, const QFuture<void>& future)
{
    auto it = m_runs.find(id);
    if (it == m_runs.end() || it->serial != serial)
        return;
    m_runs.erase(it);
    emit finished(id, future);
    emit countChanged();
}

} // namespace kavrin
