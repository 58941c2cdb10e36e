#pragma once
// "Export REFI-QDA Project…": reads a snapshot of the open project and writes the .qdpx off
// the UI thread (a study's rows and its media files make both long) and keeps the outcome
// for the project window:
// the recordings whose media file is missing, or the alert of a failed export.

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
    Q_PROPERTY(QStringList recordingsWithoutMedia READ recordingsWithoutMedia NOTIFY changed)
    Q_PROPERTY(bool hasMissingMediaNotice READ hasMissingMediaNotice NOTIFY changed)
    Q_PROPERTY(QString missingMediaMessage READ missingMediaMessage NOTIFY changed)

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
    QStringList recordingsWithoutMedia() const { return m_recordingsWithoutMedia; }
    // After an export that left some recordings' media out: the window tells which, once.
    bool hasMissingMediaNotice() const { return m_showsMissingMedia; }
    QString missingMediaMessage() const { return missingMediaMessage(m_recordingsWithoutMedia); }
    static QString missingMediaMessage(const QStringList& recordings);

    // Everything the export holds; each recording's media is looked for at
    // <bundle>/<its original relative path>, and only under the bundle's media/ folder.
    static RefiQdaSnapshot snapshot(const KavrinDatabase& database, const QString& bundlePath);

    // Reads the snapshot and writes on a worker thread; `finished` is emitted either way.
    // A request while one runs is ignored.
    Q_INVOKABLE void exportTo(const QUrl& file);
    void exportToPath(const QString& path);
    Q_INVOKABLE void dismissExportError();
    Q_INVOKABLE void dismissMissingMediaNotice();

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
    QStringList m_recordingsWithoutMedia;
    bool m_showsMissingMedia = false;
};

} // namespace kavrin
