#pragma once
// The codebook screen: the project's codes in display order, the delete confirmation, the
// local-model probe that gates "Discover Themes", and the code form (CodeFormViewModel).

#include "AppAlertError.h"
#include "AppState.h"
#include "CodebookListModel.h"
#include "LocalModelProbe.h"

#include <kavrin/ai/OllamaClient.h>
#include <kavrin/model/Records.h>

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kavrin {

class CodebookViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kavrin::AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    // Where the local model server is asked; the run's address unless a test sets another.
    // Read-only for QML: the address a prompt goes to is not for a screen to change.
    Q_PROPERTY(QUrl ollamaBaseUrl READ ollamaBaseUrl NOTIFY ollamaBaseUrlChanged)
    Q_PROPERTY(kavrin::CodebookListModel* codes READ codeModel CONSTANT)
    Q_PROPERTY(int codeCount READ codeCount NOTIFY codesChanged)
    Q_PROPERTY(bool isProbing READ isProbing NOTIFY environmentChanged)
    Q_PROPERTY(bool canDiscoverThemes READ canDiscoverThemes NOTIFY environmentChanged)
    Q_PROPERTY(QString discoverThemesHelp READ discoverThemesHelp NOTIFY environmentChanged)
    Q_PROPERTY(QString suggestionModel READ suggestionModel NOTIFY environmentChanged)
    Q_PROPERTY(bool showingThemeDiscovery READ showingThemeDiscovery WRITE setShowingThemeDiscovery NOTIFY
                   showingThemeDiscoveryChanged)
    Q_PROPERTY(bool hasLoadError READ hasLoadError NOTIFY loadErrorChanged)
    Q_PROPERTY(QString loadErrorMessage READ loadErrorMessage NOTIFY loadErrorChanged)
    Q_PROPERTY(bool hasPendingDelete READ hasPendingDelete NOTIFY pendingDeleteChanged)
    Q_PROPERTY(QString pendingDeleteName READ pendingDeleteName NOTIFY pendingDeleteChanged)

public:
    explicit CodebookViewModel(QObject* parent = nullptr);

    AppState* appState() const { return m_appState; }
    void setAppState(AppState* state);
    QUrl ollamaBaseUrl() const { return m_probe.baseUrl(); }
    void setOllamaBaseUrl(const QUrl& url);

    const QList<Code>& codes() const { return m_list->codes(); }
    CodebookListModel* codeModel() const { return m_list; }
    int codeCount() const { return m_list->rowCount(); }
    std::optional<Code> code(const QString& id) const;
    ProjectSession* session() const;

    const std::optional<OllamaEnvironment>& aiEnvironment() const { return m_probe.environment(); }
    bool isProbing() const { return m_probe.isProbing(); }
    bool canDiscoverThemes() const;
    QString discoverThemesHelp() const;
    QString suggestionModel() const { return m_probe.suggestionModel(); }
    bool showingThemeDiscovery() const { return m_showingThemeDiscovery; }
    void setShowingThemeDiscovery(bool showing);

    bool hasLoadError() const { return m_loadError.has_value(); }
    QString loadErrorMessage() const { return m_loadError ? m_loadError->message : QString(); }
    bool hasPendingDelete() const { return m_pendingDeleteCode.has_value(); }
    QString pendingDeleteName() const { return m_pendingDeleteCode ? m_pendingDeleteCode->name : QString(); }

    // Sorted by name, localized and case-insensitive, ascending; equal names keep store order.
    static QList<Code> sortedForDisplay(QList<Code> codes);

    // What the screen does each time it is shown: load the codes, probe the local model.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void reload();
    Q_INVOKABLE void probe() { m_probe.probe(); }
    Q_INVOKABLE void requestDelete(const QString& id);
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void dismissDelete();
    Q_INVOKABLE void dismissLoadError();

signals:
    void appStateChanged();
    void ollamaBaseUrlChanged();
    void codesChanged();
    void environmentChanged();
    void showingThemeDiscoveryChanged();
    void loadErrorChanged();
    void pendingDeleteChanged();

private:
    void setLoadError(const QString& message);

    QPointer<AppState> m_appState;
    LocalModelProbe m_probe; // aiEnvironment: the last probe's result
    CodebookListModel* m_list;
    bool m_showingThemeDiscovery = false;
    std::optional<AppAlertError> m_loadError;
    std::optional<Code> m_pendingDeleteCode;
};

} // namespace kavrin
