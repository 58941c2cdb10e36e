/*
 * Builds the methodology report as Markdown on the user-interface thread. generate marks the sheet
 * busy and queues generateNow behind a generation counter, so only the newest queued request runs.
 * generateNow reads the report data from the database and formats it. It keeps either the Markdown
 * or an error message, then emits changed and generated.
 */
#include "MethodologyReportViewModel.h"

#include "AppLog.h"
#include "AppState.h"

#include <kavrin/export/MethodologyReportFormatter.h>
#include <kavrin/export/ProjectExportReads.h>

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTimer>

namespace kavrin {

namespace {

// Thrown inside generation when the project has no project row.
struct ProjectNotFound {};

} // namespace

MethodologyReportViewModel::MethodologyReportViewModel(QObject* parent) : QObject(parent) {}

void MethodologyReportViewModel::setAppState(AppState* state)
{
    if (state == m_appState)
        return;
    m_appState = state;
    // The project that was open when the window was made.
    setDatabase(state ? state->currentDatabase() : std::nullopt);
    emit appStateChanged();
}

QString MethodologyReportViewModel::suggestedName()
{
    // completeBaseName drops only the last suffix of the formatter's file name; fileExtension
    // below keeps just that suffix.
    return QFileInfo(MethodologyReportFormatter::suggestedFileName).completeBaseName();
}

QString MethodologyReportViewModel::fileExtension()
{
    return QFileInfo(MethodologyReportFormatter::suggestedFileName).suffix();
}

void MethodologyReportViewModel::generate()
{
    m_isGenerating = true;
    m_errorMessage.reset();
    emit changed();
    // Only the latest request runs: a Retry pressed twice generates once.
    const quint64 generation = ++m_generation;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation == m_generation)
            generateNow();
    });
}

void MethodologyReportViewModel::generateNow()
{
    // Set here as well because tests and callers may call generateNow directly, without generate.
    m_isGenerating = true;
    m_errorMessage.reset();
    try {
        if (!m_database)
            throw ProjectNotFound();
        const std::optional<MethodologyReportData> data = readMethodologyReportData(*m_database);
        // No data means the project row is missing, which gets the same message as having no
        // database.
        if (!data)
            throw ProjectNotFound();
        m_reportMarkdown = MethodologyReportFormatter::markdown(*data);
    } catch (const ProjectNotFound&) {
        m_errorMessage = QStringLiteral("Project not found");
    } catch (...) {
        // The previous report stays.
        m_errorMessage = currentExceptionDescription(std::current_exception());
    }
    m_isGenerating = false;
    emit changed();
    emit generated();
}

void MethodologyReportViewModel::copyToClipboard() const
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The clipboard is cleared first so only the plain-text report remains on it.
    clipboard->clear();
    clipboard->setText(m_reportMarkdown);
}

void MethodologyReportViewModel::setSaveError(const QString& message)
{
    qCInfo(lcApp).noquote() << QStringLiteral("Failed to save report: ") + message;
    m_saveError = AppAlertError::make(message);
    emit changed();
}

void MethodologyReportViewModel::dismissSaveError()
{
    m_saveError.reset();
    emit changed();
}

} // namespace kavrin
