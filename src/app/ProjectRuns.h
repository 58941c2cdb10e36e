#pragma once
// The transcription runs under way on one open project. They belong to the project, not to a
// window showing it: closing the window leaves them running to the end (the result is stored
// through the bundle they were started with), and a window opened on the project again shows
// them and can cancel them.

#include "ProgressEstimate.h"
#include "StatusPill.h"

#include <kavrin/engine/TranscriptionEngine.h>
#include <kavrin/model/Records.h>

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QUuid>

#include <functional>
#include <optional>
#include <stop_token>

namespace kavrin {

class ProjectSession;

class ProjectRuns : public QObject {
    Q_OBJECT
public:
    explicit ProjectRuns(QObject* parent = nullptr);
    // Runs still going when their project goes away (the application quits) are asked to stop.
    ~ProjectRuns() override;

    // Starts the run of `recording` through `session`. Its progress, which may come from any
    // thread, is applied on this object's thread in the order it arrived.
    void start(ProjectSession& session, const Recording& recording, bool isRetranscribe);

    bool isActive(const QUuid& id) const { return m_runs.contains(id); }
    int count() const { return int(m_runs.size()); }
    QList<QUuid> ids() const { return m_runs.keys(); }
    // The progress to show for the run of `id` ("Starting…" until the first phase arrives).
    std::optional<StatusOverride> progress(const QUuid& id) const;
    bool isRetranscribe(const QUuid& id) const;

    // Asks the run to stop; it ends through finished() with a cancellation.
    void cancel(const QUuid& id);
    void stopAll();

    // The steady clock (seconds) the time-left estimates read; tests set their own.
    void setClock(std::function<double()> clock) { m_clock = std::move(clock); }

signals:
    void progressChanged(const QUuid& id);
    // The run of `id` has ended and is no longer active; `future` holds how (its exception).
    void finished(const QUuid& id, const QFuture<void>& future);
    void countChanged();

private:
    struct Run {
        quint64 serial = 0;
        bool isRetranscribe = false;
        StatusOverride progress;
        std::stop_source stop;
        double mediaSeconds = 0;
        // The pace of the current long step (recognition or diarization).
        std::optional<TranscriptionPhase::Kind> paceKind;
        ProgressEstimate pace;
    };
    void applyPhase(const QUuid& id, quint64 serial, const TranscriptionPhase& phase);
    void end(const QUuid& id, quint64 serial, const QFuture<void>& future);

    QHash<QUuid, Run> m_runs;
    quint64 m_lastSerial = 0;
    std::function<double()> m_clock;
};

} // namespace kavrin
