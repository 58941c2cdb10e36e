/*
 * Turns the segment list's rows and speakers into export files. transcriptText picks the formatter
 * for plain text, SubRip or WebVTT, and exportText picks that format from a file extension. The
 * Word export returns bytes, or on any thrown error raises the export alert that QML reads. The
 * rows and the title callback are read only when an export runs, so each export shows the current
 * rows.
 */
#include "TranscriptExporter.h"

#include "SegmentListModel.h"

#include <kavrin/export/TranscriptFormatter.h>

namespace kavrin {

TranscriptExporter::TranscriptExporter(const SegmentListModel* rows, std::function<QString()> title, QObject* parent)
    : QObject(parent), m_rows(rows), m_title(std::move(title))
{
}

QString TranscriptExporter::transcriptText(ExportFormat format) const
{
    const QList<Speaker> speakers = m_rows->speakerLookup().values();
    switch (format) {
    case ExportFormat::plainText: return TranscriptFormatter::plainText(m_rows->segments(), speakers);
    case ExportFormat::srt: return TranscriptFormatter::srt(m_rows->segments(), speakers);
    case ExportFormat::vtt: return TranscriptFormatter::vtt(m_rows->segments(), speakers);
    }
    // Reached only by a value outside the enum, which yields an empty text.
    return {};
}

std::optional<QByteArray> TranscriptExporter::docxTranscript()
{
    try {
        // An unset title callback gives an empty title instead of a call on an empty function.
        return TranscriptFormatter::docx(m_title ? m_title() : QString(), m_rows->segments(),
                                         m_rows->speakerLookup().values());
    } catch (...) {
        // Any exception type is caught here and becomes the alert's message, so a Word export
        // failure never escapes to QML.
        setExportError(currentExceptionDescription(std::current_exception()));
        return std::nullopt;
    }
}

QString TranscriptExporter::exportText(const QString& extension) const
{
    if (extension == TranscriptFormatter::srtExtension)
        return transcriptText(ExportFormat::srt);
    if (extension == TranscriptFormatter::vttExtension)
        return transcriptText(ExportFormat::vtt);
    return transcriptText(ExportFormat::plainText);
}

// On failure QML gets an empty byte array, with the alert already raised.
QByteArray TranscriptExporter::exportDocx() { return docxTranscript().value_or(QByteArray()); }

void TranscriptExporter::setExportError(const QString& message)
{
    m_exportError = AppAlertError::make(message);
    emit exportErrorChanged();
}

void TranscriptExporter::dismissExportError()
{
    m_exportError.reset();
    emit exportErrorChanged();
}

} // namespace kavrin
