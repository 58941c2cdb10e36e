#pragma once
// The editor's local-AI code suggestions: one segment at a time or "Suggest All" over the
// uncoded segments, the decisions on them, the probe of the local model server, and their
// alert. Pending suggestions show as cards on the rows of the segment list. Results that
// arrive after the editor changed recording, or for a segment a reload removed, are dropped.

#include "AppAlertError.h"
#include "LocalModelProbe.h"
#include "SegmentListModel.h"

#include <kavrin/ai/OllamaCodeSuggestionProvider.h>
#include <kavrin/model/Records.h>

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace kavrin {

// "Suggest All": idle, or running with `completed` of `total` segments done.
struct BatchSuggestState {
    bool running = false;
    int completed = 0;
    int total = 0;

    bool operator==(const BatchSuggestState&) const = default;
};

class SuggestionController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the transcript editor")
    Q_PROPERTY(kavrin::LocalModelProbe* aiProbe READ aiProbe CONSTANT)
    Q_PROPERTY(bool showsAIBanner READ showsAIBanner NOTIFY suggestionsChanged)
    Q_PROPERTY(bool showingAISetup READ showingAISetup WRITE setShowingAISetup NOTIFY suggestionsChanged)
    Q_PROPERTY(bool batchRunning READ batchRunning NOTIFY suggestionsChanged)
    Q_PROPERTY(QString batchLabel READ batchLabel NOTIFY suggestionsChanged)
    Q_PROPERTY(bool isLoadingModel READ isLoadingModel NOTIFY suggestionsChanged)
    // The local model suggestions are asked of (empty until a probe found one installed).
    Q_PROPERTY(QString suggestionModelName READ suggestionModelName NOTIFY suggestionsChanged)
    Q_PROPERTY(bool canSuggestAll READ canSuggestAll NOTIFY suggestionsChanged)
    Q_PROPERTY(QString suggestAllHelp READ suggestAllHelp NOTIFY suggestionsChanged)
    Q_PROPERTY(QString suggestCodeHelp READ suggestCodeHelp NOTIFY suggestionsChanged)
    Q_PROPERTY(bool hasSuggestionError READ hasSuggestionError NOTIFY suggestionsChanged)
    Q_PROPERTY(QString suggestionErrorMessage READ suggestionErrorMessage NOTIFY suggestionsChanged)

public:
    // Stores a decided suggestion and shows it; false when the store refused (the owner alerts).
    using StoreAssignment = std::function<bool(const CodeAssignment&)>;

    SuggestionController(SegmentListModel* rows, StoreAssignment store, QObject* parent = nullptr);
    // Requests still running are ended: their results would have nowhere to go.
    ~SuggestionController() override;

    void requestSuggestion(const QUuid& segmentId);
    Q_INVOKABLE void requestSuggestion(const QString& segmentId) { requestSuggestion(QUuid::fromString(segmentId)); }
    Q_INVOKABLE void runBatchSuggestions();
    // Ends the running request at once and starts no further one; the label reads
    // "Stopping…" until the request has ended.
    Q_INVOKABLE void stopBatchSuggestions();
    // What a batch asks about: segments without a pending suggestion that the researcher has
    // not decided on.
    QList<Segment> uncodedSegments() const;
    // `model` names the local model that made the suggestion, for the audit trail.
    void recordSuggestionDecision(const CodeSuggestion& suggestion, const QUuid& segmentId, CodeAssignmentStatus status,
                                  const QString& model = {});
    Q_INVOKABLE void acceptSuggestion(const QString& segmentId)
    {
        decideSuggestion(segmentId, CodeAssignmentStatus::accepted);
    }
    Q_INVOKABLE void rejectSuggestion(const QString& segmentId)
    {
        decideSuggestion(segmentId, CodeAssignmentStatus::rejected);
    }
    // Another recording is shown: what is pending or running belongs to the one before.
    void discardAll();

    const QHash<QUuid, SuggestionUIState>& suggestionStateBySegment() const { return m_rows->suggestionStateBySegment(); }
    BatchSuggestState batchState() const { return m_batchState; }
    std::optional<AppAlertError> suggestionError() const { return m_suggestionError; }
    Q_INVOKABLE void dismissSuggestionError();

    LocalModelProbe* aiProbe() const { return m_aiProbe; }
    Q_INVOKABLE void probeAIEnvironment() { m_aiProbe->probe(); }
    // The last probe's result; absent until it returns and when no server answered.
    std::optional<OllamaEnvironment> aiEnvironment() const { return m_aiProbe->environment(); }

    bool showsAIBanner() const;
    bool showingAISetup() const { return m_showingAISetup; }
    void setShowingAISetup(bool showing);
    bool batchRunning() const { return m_batchState.running; }
    QString batchLabel() const;
    // A request is waiting for the model to be loaded into memory, which can take minutes.
    bool isLoadingModel() const { return m_modelLoadsPending > 0; }
    QString suggestionModelName() const { return m_aiProbe->preferredModel(); }
    bool canSuggestAll() const;
    QString suggestAllHelp() const;
    QString suggestCodeHelp() const;
    bool hasSuggestionError() const { return m_suggestionError.has_value(); }
    QString suggestionErrorMessage() const { return m_suggestionError ? m_suggestionError->message : QString(); }

signals:
    void suggestionsChanged();

private:
    bool isUncoded(const Segment& segment) const;
    bool hasUncodedSegments() const;
    void decideSuggestion(const QString& segmentId, CodeAssignmentStatus status);
    void setSuggestionState(const QUuid& segmentId, std::optional<SuggestionUIState> state);
    OllamaCodeSuggestionProvider suggestionProvider() const;
    void runBatchStep(QList<QUuid> queue, int index, int generation);
    // Counts a request as loading the model; the function given back ends that, once.
    std::function<void()> trackModelLoad();
    void endBatchRequest();
    void finishBatch();
    void setSuggestionError(const QString& message);

    SegmentListModel* m_rows;
    StoreAssignment m_store;
    LocalModelProbe* m_aiProbe;
    bool m_aiProbeCompleted = false;
    bool m_showingAISetup = false;
    BatchSuggestState m_batchState;
    bool m_batchStopRequested = false;
    std::unique_ptr<std::stop_source> m_batchStop; // ends the batch's request in flight
    int m_modelLoadsPending = 0;
    std::optional<AppAlertError> m_suggestionError;
    // Bumped when the suggestions of the shown recording are discarded.
    int m_suggestionGeneration = 0;
    std::stop_source m_discarded; // ends the requests still in flight when the editor goes
};

} // namespace kavrin
