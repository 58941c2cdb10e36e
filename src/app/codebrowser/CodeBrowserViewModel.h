#pragma once
// "Browse by Code": the project's codes, the accepted quotes of the selected one with their
// neighbouring segments as context, the jump back into the transcript, and the two CSV
// exports (the selected code's quotes, the whole coding audit trail).
// The browser holds the codes, recordings and speakers, and only the selected code's quotes:
// their assignments, segments (without word timings) and neighbours. What it reads follows
// what it shows, not the size of the project; the audit trail is read when it is exported,
// off the user-interface thread like the rest.

#include "AppAlertError.h"
#include "AppState.h"
#include "CodeListModel.h"
#include "ProjectReader.h"
#include "QuoteListModel.h"

#include <kavrin/data/KavrinDatabase.h>
#include <kavrin/export/CodeQuote.h>
#include <kavrin/export/CodedQuotesFormatter.h>
#include <kavrin/model/Records.h>

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kavrin {

class CodeBrowserViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kavrin::AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(kavrin::CodeListModel* codeModel READ codeModel CONSTANT)
    Q_PROPERTY(kavrin::QuoteListModel* quoteModel READ quoteModel CONSTANT)
    Q_PROPERTY(QString selectedCodeId READ selectedCodeIdText WRITE selectCode NOTIFY changed)
    Q_PROPERTY(QString selectedCodeName READ selectedCodeName NOTIFY changed)
    Q_PROPERTY(QString pane READ pane NOTIFY changed)
    Q_PROPERTY(bool canExport READ canExport NOTIFY changed)
    Q_PROPERTY(bool canExportCodeQuotes READ canExportCodeQuotes NOTIFY changed)
    Q_PROPERTY(QString codeQuotesSuggestedName READ codeQuotesSuggestedName NOTIFY changed)
    Q_PROPERTY(QString auditTrailSuggestedName READ auditTrailSuggestedName CONSTANT)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(bool isReadingAuditTrail READ isReadingAuditTrail NOTIFY changed)
    Q_PROPERTY(bool hasLoadError READ hasLoadError NOTIFY changed)
    Q_PROPERTY(QString loadErrorMessage READ loadErrorMessage NOTIFY changed)
    Q_PROPERTY(bool hasExportError READ hasExportError NOTIFY changed)
    Q_PROPERTY(QString exportErrorMessage READ exportErrorMessage NOTIFY changed)

public:
    explicit CodeBrowserViewModel(QObject* parent = nullptr);

    AppState* appState() const { return m_appState; }
    void setAppState(AppState* state);
    // The facade the browser reads; none shows an empty browser.
    void setDatabase(std::optional<KavrinDatabase> database);

    // State, readable by tests. assignments() are the selected code's accepted ones and
    // segments() the segments they name.
    const QList<Code>& codes() const { return m_codeModel->codes(); }
    const QList<CodeAssignment>& assignments() const { return m_assignments; }
    const QList<Segment>& segments() const { return m_segments; }
    const QList<Recording>& recordings() const { return m_recordings; }
    const QList<Speaker>& speakers() const { return m_speakers; }
    std::optional<QUuid> selectedCodeId() const { return m_selectedCodeId; }
    std::optional<AppAlertError> loadError() const { return m_loadError; }
    std::optional<AppAlertError> exportError() const { return m_exportError; }
    // The selected code's quotes, as listed.
    const QList<CodeQuote>& quotes() const { return m_quoteModel->quotes(); }

    // "speaker · recording · 12:04", the speaker left out when empty.
    static QString sourceLine(const CodeQuote& quote) { return QuoteListModel::sourceLine(quote); }

    // Each time the screen is shown: codes (sorted), assignments (whether there are any, and
    // the selected code's), the selected code's segments with their context, recordings and
    // speakers, in this order; the first failure stops and raises the load alert (a failed
    // context read only hides the context). The selection and the expanded quotes stay.
    // Read off the user-interface thread; `loaded` follows when the result is shown.
    Q_INVOKABLE void load();
    // Reads the code's quotes off the user-interface thread; a newer selection or load
    // supersedes the read, and only the newest result is shown.
    void setSelectedCodeId(std::optional<QUuid> id);
    Q_INVOKABLE void selectCode(const QString& id);
    Q_INVOKABLE void toggleContext(const QString& quoteId);
    bool isExpanded(const QUuid& quoteId) const { return m_quoteModel->isExpanded(quoteId); }
    // Asks the host to show the quote's segment in its transcript.
    Q_INVOKABLE void openInTranscript(const QString& quoteId);

    // The two exports' texts; the QML side saves them through the save panel. The audit
    // trail is read from the project off the user-interface thread: auditTrailRead brings
    // its text, or the export alert is raised. A second request while one reads is ignored.
    Q_INVOKABLE QString codeQuotesCsv() const;
    Q_INVOKABLE void readAuditTrail();
    bool isReadingAuditTrail() const { return m_auditReads.isReading(); }
    QString codeQuotesSuggestedName() const;
    QString auditTrailSuggestedName() const;
    bool canExport() const { return m_hasAssignments; }
    bool canExportCodeQuotes() const { return selectedCode().has_value() && !m_quoteModel->quotes().isEmpty(); }

    Q_INVOKABLE void setExportError(const QString& message);
    Q_INVOKABLE void dismissExportError();
    Q_INVOKABLE void dismissLoadError();

    // QML read-outs.
    CodeListModel* codeModel() const { return m_codeModel; }
    QuoteListModel* quoteModel() const { return m_quoteModel; }
    QString selectedCodeIdText() const;
    QString selectedCodeName() const;
    // "loading", "noCodes", "selectCode", "noQuotes" or "quotes": what the right pane shows.
    QString pane() const;
    bool isLoading() const { return m_reads.isReading(); }
    bool hasLoadError() const { return m_loadError.has_value(); }
    QString loadErrorMessage() const { return m_loadError ? m_loadError->message : QString(); }
    bool hasExportError() const { return m_exportError.has_value(); }
    QString exportErrorMessage() const { return m_exportError ? m_exportError->message : QString(); }

signals:
    void appStateChanged();
    void changed();
    void openInTranscriptRequested(const QString& recordingId, const QString& segmentId);
    // A load's or a selection's read was applied (for tests and benchmarks).
    void loaded();
    void auditTrailRead(const QString& csv);

private:
    // What one read brought, list by list: a list not read (the first failure stops the
    // read) keeps what the browser held.
    struct Read {
        std::optional<QList<Code>> codes;
        std::optional<bool> hasAssignments;
        std::optional<QList<CodeAssignment>> assignments;
        std::optional<QList<Segment>> segments;
        QHash<QUuid, KavrinDatabase::Context> contexts;
        bool contextsRead = false;
        std::optional<QList<Recording>> recordings;
        std::optional<QList<Speaker>> speakers;
        std::optional<QString> error;
    };
    std::optional<Code> selectedCode() const;
    // On a worker thread: everything the screen shows, or only the code's quotes.
    static Read readAll(const KavrinDatabase& db, std::optional<QUuid> selectedCodeId);
    // The code's assignments, segments and contexts (none without a code); throws what the
    // store throws (except for the contexts).
    static void readQuotes(const KavrinDatabase& db, std::optional<QUuid> codeId, Read& into);
    void startRead(bool everything);
    void apply(const Read& read);
    void rebuildQuotes();

    QPointer<AppState> m_appState;
    ProjectReader m_reads;
    // Apart, so that the browser's reads and the export's do not supersede each other.
    ProjectReader m_auditReads;
    bool m_everythingPending = false; // the running read is a whole load
    bool m_hasLoaded = false;
    // The code whose quotes the browser holds.
    std::optional<QUuid> m_quotesCodeId;
    QList<CodeAssignment> m_assignments;
    QList<Segment> m_segments;
    QList<Recording> m_recordings;
    QList<Speaker> m_speakers;
    QHash<QUuid, KavrinDatabase::Context> m_contexts;
    bool m_contextsRead = false;
    bool m_hasAssignments = false;
    std::optional<QUuid> m_selectedCodeId;
    std::optional<AppAlertError> m_loadError;
    std::optional<AppAlertError> m_exportError;
    CodeListModel* m_codeModel;
    QuoteListModel* m_quoteModel;
};

} // namespace kavrin
