#pragma once
// The Speech Models panel: where each of the two models is (or would go), whether it is
// there and how big it is, and the two ways to put it there: a download with byte progress,
// or a model file the user got elsewhere, checked and copied into place.

#include "AppState.h"
#include "SpeechModelListModel.h"

#include <kavrin/engine/SpeechModels.h>

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <map>
#include <memory>
#include <optional>
#include <stop_token>

namespace kavrin {

class SpeechModelsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kavrin::AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(QString modelsFolder READ modelsFolder NOTIFY changed)
    Q_PROPERTY(kavrin::SpeechModelListModel* models READ models CONSTANT)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(QString errorTitle READ errorTitle NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)

public:
    explicit SpeechModelsViewModel(QObject* parent = nullptr);
    ~SpeechModelsViewModel() override;

    AppState* appState() const { return m_appState; }
    void setAppState(AppState* state);
    // The models shown; AppState's unless set here.
    void setSpeechModels(std::shared_ptr<SpeechModels> models);

    QString modelsFolder() const;
    // One card per model, recognizer first.
    SpeechModelListModel* models() const { return m_list; }
    bool hasError() const { return m_error.has_value(); }
    QString errorTitle() const { return m_errorTitle; }
    QString errorMessage() const { return m_error ? *m_error : QString(); }
    bool isBusy(SpeechModelKind kind) const { return m_transfers.contains(kind); }

    Q_INVOKABLE void download(const QString& kind);
    Q_INVOKABLE void chooseFile(const QString& kind, const QUrl& file);
    Q_INVOKABLE void cancel(const QString& kind);
    Q_INVOKABLE void showFolder();
    Q_INVOKABLE void dismissError();
    // Reads the models folder again: models may have been placed there by hand, or by a run.
    Q_INVOKABLE void refresh();

signals:
    void appStateChanged();
    void changed();
    // A download or copy ended, in any way (for tests and the screenshot script).
    void transferFinished(const QString& kind);

private:
    struct Transfer {
        bool copying = false;
        std::stop_source stop;
        qint64 done = 0;
        qint64 total = -1;
    };
    void start(SpeechModelKind kind, const QString& file);
    QList<SpeechModelListModel::Row> readRows() const;
    // Reads the rows again and tells the panel.
    void update();
    void finish(SpeechModelKind kind, const std::optional<QString>& problem, const QString& message, const QString& title);

    QPointer<AppState> m_appState;
    std::shared_ptr<SpeechModels> m_models;
    std::map<SpeechModelKind, Transfer> m_transfers;
    std::map<SpeechModelKind, QString> m_problems; // the reason the last attempt failed, per model
    std::optional<QString> m_error;
    QString m_errorTitle;
    SpeechModelListModel* m_list;
};

} // namespace kavrin
