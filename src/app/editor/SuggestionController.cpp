/*
 * Asks a local model, through OllamaCodeSuggestionProvider, for a code per segment, and keeps each
 * row's pending suggestion in the SegmentListModel. A single request and a Suggest All batch both
 * mark the row loading, run fetchSuggestion as a coroutine, and on completion show the result,
 * clear the row or raise an error alert. A generation counter, raised by discardAll, turns every
 * completion started earlier into a no-op; one stop source per batch request and one for the
 * controller's lifetime cancel requests in flight. The batch asks one segment at a time, each
 * completion starting the next step. Accepting or rejecting a shown suggestion stores an
 * aiSuggested assignment through the store callback.
 */
#include "SuggestionController.h"

#include <kavrin/model/CancellationError.h>
#include <kavrin/model/Timestamp.h>

#include <QPointer>

#include <algorithm>

namespace kavrin {

namespace {

// One request's outcome, so that the controller never sees an exception from a task it may
// have outlived. The provider lives in this frame for as long as the request runs.
struct SuggestionOutcome {
    // A completed call leaves `suggestion` set, or empty when the model proposed nothing; `error`
    // and `cancelled` are the two ways it ends in an exception.
    std::optional<CodeSuggestion> suggestion;
    std::optional<QString> error;
    bool cancelled = false;
};

// Parameters taken by value are copied into the coroutine frame, so the text and codes stay valid
// across suspension.
QCoro::Task<SuggestionOutcome> fetchSuggestion(OllamaCodeSuggestionProvider provider, QString text, QList<Code> codes,
                                               std::stop_token stop, std::function<void()> onModelLoaded)
{
    SuggestionOutcome outcome;
    try {
        outcome.suggestion = co_await provider.suggestCode(std::move(text), std::move(codes), stop, std::move(onModelLoaded));
    } catch (const CancellationError&) {
        outcome.cancelled = true;
    } catch (...) {
        outcome.error = currentExceptionDescription(std::current_exception());
    }
    co_return outcome;
}

// What a finished request leaves on its row.
SuggestionUIState shown(const SuggestionOutcome& outcome, const QString& model)
{
    // The model name is kept only with a suggestion, the value stored with the assignment once
    // decided.
    return outcome.suggestion ? SuggestionUIState{SuggestionUIState::Kind::suggested, outcome.suggestion, model}
                              : SuggestionUIState{SuggestionUIState::Kind::noSuggestion, std::nullopt};
}

} // namespace

SuggestionController::SuggestionController(SegmentListModel* rows, StoreAssignment store, QObject* parent)
    : QObject(parent), m_rows(rows), m_store(std::move(store)), m_aiProbe(new LocalModelProbe(this))
{
    // What the controls show depends on the segments, codes and assignments.
    connect(m_rows, &SegmentListModel::contentChanged, this, &SuggestionController::suggestionsChanged);
    // The probe counts as completed once it stops probing; only then can the AI banner show.
    connect(m_aiProbe, &LocalModelProbe::changed, this, [this] {
        if (!m_aiProbe->isProbing())
            m_aiProbeCompleted = true;
        emit suggestionsChanged();
    });
}

SuggestionController::~SuggestionController()
{
    // Stops the single requests' token and the batch request in flight, so running requests end
    // cancelled.
    m_discarded.request_stop();
    if (m_batchStop)
        m_batchStop->request_stop();
}

void SuggestionController::discardAll()
{
    // Completions of requests started earlier compare their generation and return, and a running
    // batch stops continuing; single requests still run but their results are dropped.
    ++m_suggestionGeneration;
    m_rows->clearSuggestions();
    // Stops and forgets the batch request in flight.
    endBatchRequest();
    m_batchState = {};
    m_batchStopRequested = false;
    emit suggestionsChanged();
}

bool SuggestionController::showsAIBanner() const
{
    // The banner needs a completed probe that found no environment, and segments to suggest for.
    return m_aiProbeCompleted && !m_aiProbe->hasEnvironment() && !m_rows->segments().isEmpty();
}

void SuggestionController::setShowingAISetup(bool showing)
{
    if (showing == m_showingAISetup)
        return;
    m_showingAISetup = showing;
    emit suggestionsChanged();
}

QString SuggestionController::batchLabel() const
{
    if (m_batchStopRequested)
        return QStringLiteral("Stopping…");
    // With 3 of 10 done: "Suggesting 3/10 — Cancel".
    return QStringLiteral("Suggesting %1/%2 — Cancel").arg(m_batchState.completed).arg(m_batchState.total);
}

bool SuggestionController::canSuggestAll() const
{
    return !m_batchState.running && !m_rows->codebook().isEmpty() && !m_rows->segments().isEmpty() && hasUncodedSegments();
}

QString SuggestionController::suggestAllHelp() const
{
    if (m_batchState.running)
        return QStringLiteral("Stop now. Suggestions already shown stay reviewable.");
    if (m_rows->codebook().isEmpty())
        return QStringLiteral("Add codes in the Codebook first, then Kavrin can suggest codes for every uncoded segment.");
    // Checked after the running batch and the empty codebook, so this text appears only when those
    // two do not apply.
    if (!hasUncodedSegments())
        return QStringLiteral("Every segment already has a code or a pending suggestion.");
    return QStringLiteral(
        "Ask the local AI to suggest a code for every uncoded segment — you still accept or reject each one.");
}

QString SuggestionController::suggestCodeHelp() const
{
    if (m_rows->codebook().isEmpty())
        return QStringLiteral("Add a code in the Codebook first, then Kavrin can suggest one for this segment.");
    if (m_batchState.running)
        return QStringLiteral("Suggest All is running — this segment will get its suggestion in turn.");
    return QStringLiteral("Ask the local AI model to suggest a code for this segment.");
}

// Every row change goes through the model and then the signal, so the controls recompute; an empty
// state removes the row's entry.
void SuggestionController::setSuggestionState(const QUuid& segmentId, std::optional<SuggestionUIState> state)
{
    m_rows->setSuggestion(segmentId, std::move(state));
    emit suggestionsChanged();
}

void SuggestionController::setSuggestionError(const QString& message)
{
    m_suggestionError = AppAlertError::make(message);
    emit suggestionsChanged();
}

void SuggestionController::dismissSuggestionError()
{
    m_suggestionError.reset();
    emit suggestionsChanged();
}

OllamaCodeSuggestionProvider SuggestionController::suggestionProvider() const
{
    return OllamaCodeSuggestionProvider(m_aiProbe->suggestionModel(), m_aiProbe->baseUrl());
}

bool SuggestionController::isUncoded(const Segment& segment) const
{
    // Any entry, loading, suggested or noSuggestion, counts as coded, so Suggest All never asks
    // again about a segment the model had nothing for.
    if (suggestionStateBySegment().contains(segment.id))
        return false;
    // A segment the researcher has decided on (a code kept, or a suggestion turned down) is
    // not asked about again: the model would mostly propose the same code.
    const auto assignments = m_rows->codeAssignmentsBySegment().constFind(segment.id);
    if (assignments == m_rows->codeAssignmentsBySegment().cend())
        return true;
    // Only accepted or rejected assignments count as decided; a segment whose assignments all have
    // other statuses stays uncoded.
    return std::none_of(assignments->cbegin(), assignments->cend(), [](const CodeAssignment& a) {
        return a.status == CodeAssignmentStatus::accepted || a.status == CodeAssignmentStatus::rejected;
    });
}

QList<Segment> SuggestionController::uncodedSegments() const
{
    QList<Segment> candidates;
    for (const Segment& s : m_rows->segments()) {
        if (isUncoded(s))
            candidates.append(s);
    }
    return candidates;
}

bool SuggestionController::hasUncodedSegments() const
{
    const QList<Segment>& rows = m_rows->segments();
    return std::any_of(rows.cbegin(), rows.cend(), [this](const Segment& s) { return isUncoded(s); });
}

void SuggestionController::requestSuggestion(const QUuid& segmentId)
{
    const auto target = m_rows->segment(segmentId);
    // During a batch single requests are refused; the batch reaches the segment in turn.
    if (!target || m_rows->codebook().isEmpty() || m_batchState.running)
        return;
    const auto current = suggestionStateBySegment().constFind(segmentId);
    // A request already running is not repeated; a shown suggestion or a noSuggestion can be asked
    // for again and is replaced.
    if (current != suggestionStateBySegment().cend() && current->kind == SuggestionUIState::Kind::loading)
        return;
    setSuggestionState(segmentId, SuggestionUIState{SuggestionUIState::Kind::loading, std::nullopt});
    const int generation = m_suggestionGeneration;
    // The same callback goes to the provider and is called again on completion; its shared flag
    // makes the second call a no-op, so the pending count drops once.
    auto modelLoaded = trackModelLoad();
    const OllamaCodeSuggestionProvider provider = suggestionProvider();
    // The controller-wide token is stopped only by the destructor, so discardAll does not cancel
    // these requests.
    QCoro::connect(fetchSuggestion(provider, target->text, m_rows->codebook(), m_discarded.get_token(), modelLoaded), this,
                   [this, segmentId, generation, modelLoaded, model = provider.model](SuggestionOutcome outcome) {
                       // Called before any early return, so the pending count drops even when the
                       // result is dropped.
                       modelLoaded();
                       // A cancelled or discarded request leaves its row alone: discardAll already
                       // cleared it.
                       if (generation != m_suggestionGeneration || outcome.cancelled)
                           return;
                       if (m_rows->rowOf(segmentId) < 0) {
                           // Split or merged away while the model thought: nowhere to show it.
                           m_rows->setSuggestion(segmentId, std::nullopt);
                           return;
                       }
                       if (outcome.error) {
                           // The loading entry goes first, then the alert, so the row can be asked
                           // again.
                           setSuggestionState(segmentId, std::nullopt);
                           setSuggestionError(*outcome.error);
                           return;
                       }
                       setSuggestionState(segmentId, shown(outcome, model));
                   });
}

void SuggestionController::runBatchSuggestions()
{
    if (m_batchState.running || m_rows->codebook().isEmpty())
        return;
    QList<QUuid> queue;
    for (const Segment& s : uncodedSegments())
        queue.append(s.id);
    if (queue.isEmpty())
        return;
    // The batch starts running with nothing completed out of the queue's size.
    m_batchState = {true, 0, int(queue.size())};
    m_batchStopRequested = false;
    emit suggestionsChanged();
    // The queue is a snapshot of ids; runBatchStep passes over those that later disappear or get
    // an entry.
    runBatchStep(std::move(queue), 0, m_suggestionGeneration);
}

void SuggestionController::stopBatchSuggestions()
{
    // A second stop while the first is pending does nothing.
    if (!m_batchState.running || m_batchStopRequested)
        return;
    m_batchStopRequested = true;
    emit suggestionsChanged();
    // The request in flight ends with a cancellation, which finishes the batch; when none is
    // in flight, there is nothing to wait for.
    if (m_batchStop)
        m_batchStop->request_stop();
    else
        finishBatch();
}

std::function<void()> SuggestionController::trackModelLoad()
{
    // Counts requests whose model load has not been reported yet.
    ++m_modelLoadsPending;
    emit suggestionsChanged();
    // Shared so every copy of the callback sees one flag and the count is decremented once.
    auto ended = std::make_shared<bool>(false);
    // A callback that outlives the controller does nothing.
    QPointer<SuggestionController> self(this);
    return [self, ended] {
        if (*ended || !self)
            return;
        *ended = true;
        --self->m_modelLoadsPending;
        emit self->suggestionsChanged();
    };
}

void SuggestionController::endBatchRequest()
{
    if (m_batchStop) {
        m_batchStop->request_stop();
        m_batchStop.reset();
    }
}

void SuggestionController::finishBatch()
{
    endBatchRequest();
    m_batchState = {};
    m_batchStopRequested = false;
    emit suggestionsChanged();
}

void SuggestionController::runBatchStep(QList<QUuid> queue, int index, int generation)
{
    // A discardAll since the batch started already reset its state, so nothing more is touched.
    if (generation != m_suggestionGeneration)
        return;
    // Rows the batch left loading, such as the stopped request's, are cleared before the batch
    // ends.
    if (m_batchStopRequested) {
        for (const QUuid& id : queue) {
            const auto it = suggestionStateBySegment().constFind(id);
            if (it != suggestionStateBySegment().cend() && it->kind == SuggestionUIState::Kind::loading)
                setSuggestionState(id, std::nullopt);
        }
        finishBatch();
        return;
    }
    // Segments a reload removed, or that got an entry meanwhile, are passed over.
    while (index < queue.size()
           && (m_rows->rowOf(queue.at(index)) < 0 || suggestionStateBySegment().contains(queue.at(index)))) {
        ++index;
        m_batchState.completed = index;
    }
    if (index >= queue.size()) {
        finishBatch();
        return;
    }
    const QUuid segmentId = queue.at(index);
    setSuggestionState(segmentId, SuggestionUIState{SuggestionUIState::Kind::loading, std::nullopt});
    // A fresh stop source per request, so stopping cancels only the request in flight.
    m_batchStop = std::make_unique<std::stop_source>();
    auto modelLoaded = trackModelLoad();
    const OllamaCodeSuggestionProvider provider = suggestionProvider();
    QCoro::connect(
        fetchSuggestion(provider, m_rows->segment(segmentId)->text, m_rows->codebook(), m_batchStop->get_token(), modelLoaded),
        this, [this, queue, index, generation, segmentId, modelLoaded, model = provider.model](SuggestionOutcome outcome) {
            modelLoaded();
            if (generation != m_suggestionGeneration)
                return;
            // No request is in flight now, so a stop arriving after this finishes the batch at
            // once.
            m_batchStop.reset();
            if (outcome.cancelled || m_batchStopRequested) {
                // Stopped: what this request brought is not shown.
                m_batchStopRequested = true;
                // Re-entering with the stop flag set clears this row's loading state and finishes
                // the batch.
                runBatchStep(queue, index, generation);
                return;
            }
            // An error clears the row, raises the alert and ends the whole batch.
            if (outcome.error) {
                setSuggestionState(segmentId, std::nullopt);
                setSuggestionError(*outcome.error);
                finishBatch();
                return;
            }
            // A row removed while the model ran only loses its entry; nothing is shown.
            if (m_rows->rowOf(segmentId) < 0)
                m_rows->setSuggestion(segmentId, std::nullopt);
            else
                setSuggestionState(segmentId, shown(outcome, model));
            m_batchState.completed = index + 1;
            emit suggestionsChanged();
            // Each completion starts the next step, so at most one batch request runs at a time.
            runBatchStep(queue, index + 1, generation);
        });
}

void SuggestionController::recordSuggestionDecision(const CodeSuggestion& suggestion, const QUuid& segmentId,
                                                    CodeAssignmentStatus status, const QString& model)
{
    const QDateTime now = currentTimestamp();
    // A new assignment of aiSuggested source with the suggestion's code and rationale, created and
    // updated at one moment; an empty model name is stored as none.
    const CodeAssignment assignment{QUuid::createUuid(),
                                    segmentId,
                                    suggestion.codeId,
                                    CodeAssignmentSource::aiSuggested,
                                    status,
                                    suggestion.rationale,
                                    now,
                                    now,
                                    model.isEmpty() ? std::nullopt : std::optional<QString>(model)};
    // On failure the card stays, so the decision can be made again.
    if (m_store && m_store(assignment))
        setSuggestionState(segmentId, std::nullopt);
}

void SuggestionController::decideSuggestion(const QString& segmentId, CodeAssignmentStatus status)
{
    const QUuid id = QUuid::fromString(segmentId);
    const auto it = suggestionStateBySegment().constFind(id);
    // Only a row holding a suggestion can be decided; a loading or noSuggestion row does nothing.
    if (it != suggestionStateBySegment().cend() && it->suggestion)
        recordSuggestionDecision(*it->suggestion, id, status, it->model);
}

} // namespace kavrin
