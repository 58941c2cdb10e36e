#pragma once
// The theme discovery sheet: one run of the local model over a sample of the project's
// transcripts, the candidates it proposed, and the researcher's adds and discards.

#include "AppAlertError.h"
#include "CodebookViewModel.h"
#include "ThemeCandidateListModel.h"

#include <kavrin/ai/OllamaThemeDiscoveryProvider.h>

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <stop_token>

namespace kavrin {

class ThemeDiscoveryViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Gives the session, `existingCodes` (its current list), the model and the server address;
    // it is reloaded after every theme stored as a code.
    Q_PROPERTY(kavrin::CodebookViewModel* codebook READ codebook WRITE setCodebook NOTIFY codebookChanged)
    Q_PROPERTY(QString phase READ phase NOTIFY changed) // "running", "reviewing" or "failed"
    Q_PROPERTY(bool isLoadingModel READ isLoadingModel NOTIFY changed)
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY changed)
    Q_PROPERTY(kavrin::ThemeCandidateListModel* candidates READ candidates CONSTANT)
    Q_PROPERTY(int candidateCount READ candidateCount NOTIFY changed)
    Q_PROPERTY(int acceptedCount READ acceptedCount NOTIFY changed)
    Q_PROPERTY(QString addedLine READ addedLine NOTIFY changed)
    Q_PROPERTY(bool hasSaveError READ hasSaveError NOTIFY changed)
    Q_PROPERTY(QString saveErrorMessage READ saveErrorMessage NOTIFY changed)

public:
    explicit ThemeDiscoveryViewModel(QObject* parent = nullptr);
    ~ThemeDiscoveryViewModel() override;

    static constexpr int kMaximumThemes = 6;
    static const QStringList& palette();
    // The colour of the next accepted theme: the first palette colour no code uses (nor
    // "#000000"), or, with all ten taken, the one at acceptedSoFar modulo 10.
    static QString nextColor(const QList<Code>& existingCodes, int acceptedSoFar);

    enum class Phase { running, reviewing, failed };
    // How a run ended: stopped, failed with a message, or with its candidates.
    struct Outcome;

    CodebookViewModel* codebook() const { return m_codebook; }
    void setCodebook(CodebookViewModel* codebook);

    QString phase() const;
    bool isLoadingModel() const { return m_phase == Phase::running && m_loadingModel; }
    QString failureMessage() const { return m_failureMessage; }
    const QList<ThemeCandidate>& candidateList() const { return m_candidates; }
    ThemeCandidateListModel* candidates() const { return m_list; }
    int candidateCount() const { return int(m_candidates.size()); }
    int acceptedCount() const { return int(m_acceptedIds.size()); }
    QString addedLine() const { return QString::number(acceptedCount()) + QStringLiteral(" added to codebook"); }
    bool hasSaveError() const { return m_saveError.has_value(); }
    QString saveErrorMessage() const { return m_saveError ? m_saveError->message : QString(); }

    // Cancels a run under way and starts a new one (when the sheet appears, on "Try Again").
    Q_INVOKABLE void startRun();
    // The sheet closed: a run under way is stopped and its result dropped.
    Q_INVOKABLE void cancelRun();
    Q_INVOKABLE void accept(const QString& id);
    Q_INVOKABLE void discard(const QString& id);
    Q_INVOKABLE void restore(const QString& id);
    Q_INVOKABLE void dismissSaveError();

    // For tests: the candidates a run found, as if it had just ended.
    void setCandidatesForTest(QList<ThemeCandidate> candidates);

signals:
    void codebookChanged();
    void changed();

private:
    void finish(int generation, Outcome outcome);
    // Hands the cards the candidates with their decisions and tells the sheet.
    void update();

    QPointer<CodebookViewModel> m_codebook;
    Phase m_phase = Phase::running;
    bool m_loadingModel = false;
    QString m_failureMessage;
    QList<ThemeCandidate> m_candidates;
    QSet<QUuid> m_acceptedIds;
    QSet<QUuid> m_discardedIds;
    std::optional<AppAlertError> m_saveError;
    int m_generation = 0;
    std::unique_ptr<std::stop_source> m_runStop;
    ThemeCandidateListModel* m_list;
};

} // namespace kavrin
