#pragma once
// "Export REFI-QDA Project…": reads a snapshot of the open project and writes the .qdpx off
// the UI thread (a study's rows and its media files make both long) and keeps the outcome
// for the project window: what was left out of the file and why, or the alert of a failed
// export. The researcher's name, which the file gives as the coder, is asked for in the
// export sheet and remembered with the recent projects.

#include "AppAlertError.h"
#include "AppState.h"
#include "ProjectReader.h"

#include <kavrin/data/KavrinDatabase.h>
#include <kavrin/export/RefiQdaExport.h>

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kavrin {

class RefiQdaExportViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kavrin::AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(QString suggestedName READ suggestedName NOTIFY changed)
    Q_PROPERTY(QString fileExtension READ fileExtension CONSTANT)
    Q_PROPERTY(bool isExporting READ isExporting NOTIFY changed)
    Q_PROPERTY(bool hasExportError READ hasExportError NOTIFY changed)
    Q_PROPERTY(QString exportErrorMessage READ exportErrorMessage NOTIFY changed)
    Q_PROPERTY(QString coderName READ coderName WRITE setCoderName NOTIFY changed)
    Q_PROPERTY(QStringList recordingsWithoutMedia READ recordingsWithoutMedia NOTIFY changed)
    Q_PROPERTY(bool hasLeftOutNotice READ hasLeftOutNotice NOTIFY changed)
    Q_PROPERTY(QString leftOutMessage READ leftOutMessage NOTIFY changed)

public:
    explicit RefiQdaExportViewModel(QObject* parent = nullptr);
    ~RefiQdaExportViewModel() override;

    AppState* appState() const { return m_appState; }
    void setAppState(AppState* state);
    void setProject(std::optional<KavrinDatabase> database, const QString& bundlePath);

    // The project title as last read (the bundle's folder name before, or when the project
    // has none): the save panel proposes "<title>.qdpx".
    QString suggestedName() const;
    // Reads the title off the user-interface thread, then readyToExport offers the save panel
    // (with the folder's name when the read fails: the export will name the failure). Busy
    // like an export meanwhile; ignored while one runs.
    Q_INVOKABLE void prepareExport();
    static QString fileExtension() { return RefiQdaExport::fileExtension; }
    bool isExporting() const { return m_reads.isReading() || m_titleReads.isReading(); }
    bool hasExportError() const { return m_exportError.has_value(); }
    QString exportErrorMessage() const { return m_exportError ? m_exportError->message : QString(); }
    std::optional<AppAlertError> exportError() const { return m_exportError; }
    // The name the export gives as the coder: the one given last, "Researcher" before that.
    QString coderName() const;
    void setCoderName(const QString& name);
    QStringList recordingsWithoutMedia() const { return m_result ? m_result->recordingsWithoutMedia : QStringList(); }
    std::optional<RefiQdaExportResult> result() const { return m_result; }
    // After an export that left something out: the window tells what and why, once.
    bool hasLeftOutNotice() const { return m_showsLeftOut; }
    QString leftOutMessage() const { return m_result ? leftOutMessage(*m_result) : QString(); }
    // One paragraph per kind of thing left out; empty when nothing was.
    static QString leftOutMessage(const RefiQdaExportResult& result);
    static QString missingMediaMessage(const QStringList& recordings);

    // Everything the export holds; each recording's media is looked for at
    // <bundle>/<its original relative path>, and only under the bundle's media/ folder. The
    // user is `userName` ("Researcher" when empty); GUIDs follow the project's stored id.
    static RefiQdaSnapshot snapshot(const KavrinDatabase& database, const QString& bundlePath, const QString& userName = {});

    // Reads the snapshot and writes on a worker thread; `finished` is emitted either way.
    // A request while one runs is ignored.
    Q_INVOKABLE void exportTo(const QUrl& file);
    void exportToPath(const QString& path);
    Q_INVOKABLE void dismissExportError();
    Q_INVOKABLE void dismissLeftOutNotice();

signals:
    void appStateChanged();
    void changed();
    void finished();
    void readyToExport(const QString& suggestedName);

private:
    void fail(const QString& message);

    // The worker's outcome: the result, or the failure's description.
    struct Outcome {
        std::optional<RefiQdaExportResult> result;
        QString error;
    };
    void apply(const Outcome& outcome);

    QPointer<AppState> m_appState;
    QString m_bundlePath;
    ProjectReader m_reads;
    ProjectReader m_titleReads;
    std::optional<QString> m_title; // as last read; none before the first read
    QFuture<ProjectReader::Outcome<Outcome>> m_export;
    std::optional<AppAlertError> m_exportError;
    std::optional<RefiQdaExportResult> m_result;
    bool m_showsLeftOut = false;
    QString m_coderName; // without an application state
};

} // namespace kavrin
