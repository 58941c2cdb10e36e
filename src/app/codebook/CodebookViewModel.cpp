/*
 * Drives the codebook screen. appear loads the codes through the current project session and
 * probes the local model; reload sorts what the session returns and hands it to the list model.
 * Deletion takes two steps: requestDelete remembers the code, and confirmDelete takes it, deletes
 * it through the session and reloads. A failed read or delete becomes the load alert, which stays
 * until the screen dismisses it.
 */
#include "CodebookViewModel.h"

#include <QCollator>

#include <algorithm>

namespace kavrin {

CodebookViewModel::CodebookViewModel(QObject* parent) : QObject(parent), m_list(new CodebookListModel(this))
{
    // Forwards the probe's notices, so every property bound to environmentChanged re-reads
    // canDiscoverThemes, the help text and the suggestion model.
    connect(&m_probe, &LocalModelProbe::changed, this, &CodebookViewModel::environmentChanged);
    connect(&m_probe, &LocalModelProbe::baseUrlChanged, this, &CodebookViewModel::ollamaBaseUrlChanged);
}

void CodebookViewModel::setAppState(AppState* state)
{
    if (m_appState == state)
        return;
    m_appState = state;
    emit appStateChanged();
}

void CodebookViewModel::setOllamaBaseUrl(const QUrl& url) { m_probe.setBaseUrl(url); }

// No app state, or no open bundle, gives null; reload and confirmDelete then do nothing.
ProjectSession* CodebookViewModel::session() const { return m_appState ? m_appState->currentBundle().get() : nullptr; }

std::optional<Code> CodebookViewModel::code(const QString& id) const
{
    // A linear scan of the rows as last loaded, not of the store; a code deleted since then is
    // still found until the next reload.
    const QUuid wanted(id);
    for (const Code& c : m_list->codes()) {
        if (c.id == wanted)
            return c;
    }
    return std::nullopt;
}

bool CodebookViewModel::canDiscoverThemes() const { return !m_probe.preferredModel().isEmpty(); }

QString CodebookViewModel::discoverThemesHelp() const
{
    if (canDiscoverThemes())
        return QStringLiteral("Let the local AI read your transcripts and propose recurring themes as candidate codes. You "
                              "review each one.");
    return QStringLiteral("Needs local AI \u2014 open a transcript and click \u201CSet Up Local AI\u201D to get started.");
}

void CodebookViewModel::setShowingThemeDiscovery(bool showing)
{
    // Turning discovery on needs a preferred model; turning it off is always allowed.
    if (showing && !canDiscoverThemes())
        return;
    if (m_showingThemeDiscovery == showing)
        return;
    m_showingThemeDiscovery = showing;
    emit showingThemeDiscoveryChanged();
}

QList<Code> CodebookViewModel::sortedForDisplay(QList<Code> codes)
{
    QCollator collator; // the user's locale
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // With case ignored, "trust" and "Trust" compare equal, so stable_sort leaves them in store
    // order.
    std::stable_sort(codes.begin(), codes.end(),
                     [&collator](const Code& a, const Code& b) { return collator.compare(a.name, b.name) < 0; });
    return codes;
}

void CodebookViewModel::appear()
{
    reload();
    probe();
}

void CodebookViewModel::reload()
{
    ProjectSession* s = session();
    if (!s)
        return;
    try {
        m_list->setCodes(sortedForDisplay(s->fetchAllCodes()));
    } catch (...) {
        setLoadError(currentExceptionDescription(std::current_exception())); // the list keeps what it showed
        return;
    }
    emit codesChanged();
}

void CodebookViewModel::requestDelete(const QString& id)
{
    // An id with no listed code stores nullopt, which also clears any earlier pending delete.
    m_pendingDeleteCode = code(id);
    emit pendingDeleteChanged();
}

void CodebookViewModel::confirmDelete()
{
    // The pending code is taken first, so the confirmation closes even when no session is open or
    // the delete fails.
    const std::optional<Code> pending = std::exchange(m_pendingDeleteCode, std::nullopt);
    emit pendingDeleteChanged();
    ProjectSession* s = session();
    if (!pending || !s)
        return;
    try {
        s->deleteCode(pending->id); // assignments naming it stay stored
    } catch (...) {
        setLoadError(currentExceptionDescription(std::current_exception()));
        return;
    }
    reload();
}

void CodebookViewModel::dismissDelete()
{
    if (!m_pendingDeleteCode)
        return;
    m_pendingDeleteCode.reset();
    emit pendingDeleteChanged();
}

void CodebookViewModel::dismissLoadError()
{
    m_loadError.reset();
    emit loadErrorChanged();
}

void CodebookViewModel::setLoadError(const QString& message)
{
    m_loadError = AppAlertError::make(message);
    emit loadErrorChanged();
}

} // namespace kavrin
