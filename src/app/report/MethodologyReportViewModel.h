#pragma once
// The methodology report sheet: generates the Markdown report from a snapshot of the
// project each time the sheet is shown (and on Retry), copies it to the clipboard, and
// keeps the alert of a failed save.

#include "AppAlertError.h"
#include "AppState.h"

#include <kavrin/data/KavrinDatabase.h>

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kavrin {

class MethodologyReportViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kavrin::AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(QString reportMarkdown READ reportMarkdown NOTIFY changed)
    Q_PROPERTY(bool isGenerating READ isGenerating NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY changed)
    Q_PROPERTY(QString suggestedName READ suggestedName CONSTANT)
    Q_PROPERTY(QString fileExtension READ fileExtension CONSTANT)
    Q_PROPERTY(bool hasSaveError READ hasSaveError NOTIFY changed)
    Q_PROPERTY(QString saveErrorMessage READ saveErrorMessage NOTIFY changed)

public:
    explicit MethodologyReportViewModel(QObject* parent = nullptr);

    AppState* appState() const { return m_appState; }
    void setAppState(AppState* state);
    void setDatabase(std::optional<KavrinDatabase> database) { m_database = std::move(database); }

    QString reportMarkdown() const { return m_reportMarkdown; }
    bool isGenerating() const { return m_isGenerating; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    bool hasError() const { return m_errorMessage.has_value(); }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    std::optional<AppAlertError> saveError() const { return m_saveError; }
    bool hasSaveError() const { return m_saveError.has_value(); }
    QString saveErrorMessage() const { return m_saveError ? m_saveError->message : QString(); }

    // "Methodology_Report" and "md": the save panel proposes Methodology_Report.md.
    static QString suggestedName();
    static QString fileExtension();

    // Sets isGenerating and clears the error at once; the snapshot is read and rendered on
    // the next turn of the event loop, so the sheet shows "Generating report..." meanwhile.
    // `generated` is emitted when it has ended either way.
    Q_INVOKABLE void generate();
    // The same work, synchronously.
    void generateNow();

    // Replaces the clipboard's contents with the report as plain text.
    Q_INVOKABLE void copyToClipboard() const;

    // A failed save: logged, and shown in the sheet's alert.
    Q_INVOKABLE void setSaveError(const QString& message);
    Q_INVOKABLE void dismissSaveError();

signals:
    void appStateChanged();
    void changed();
    void generated();

private:
    QPointer<AppState> m_appState;
    std::optional<KavrinDatabase> m_database;
    QString m_reportMarkdown;
    bool m_isGenerating = false;
    std::optional<QString> m_errorMessage;
    std::optional<AppAlertError> m_saveError;
    quint64 m_generation = 0;
};

} // namespace kavrin
