#pragma once
// The editor's transcript exports: plain text, SubRip and WebVTT as text, Word as bytes, of
// the rows the segment list holds, with the export alert.

#include "AppAlertError.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace kavrin {

class SegmentListModel;

class TranscriptExporter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the transcript editor")
    Q_PROPERTY(bool hasExportError READ hasExportError NOTIFY exportErrorChanged)
    Q_PROPERTY(QString exportErrorMessage READ exportErrorMessage NOTIFY exportErrorChanged)

public:
    enum class ExportFormat { plainText, srt, vtt };
    Q_ENUM(ExportFormat)

    // Exports the rows of `rows` under the title `title` gives.
    TranscriptExporter(const SegmentListModel* rows, std::function<QString()> title, QObject* parent = nullptr);

    // The file contents, or (Word) nothing with exportError set.
    QString transcriptText(ExportFormat format) const;
    std::optional<QByteArray> docxTranscript();
    // By the file extension chosen; anything but srt and vtt is plain text.
    Q_INVOKABLE QString exportText(const QString& extension) const;
    Q_INVOKABLE QByteArray exportDocx();

    std::optional<AppAlertError> exportError() const { return m_exportError; }
    bool hasExportError() const { return m_exportError.has_value(); }
    QString exportErrorMessage() const { return m_exportError ? m_exportError->message : QString(); }
    // A failure of the file written, reported by the view.
    Q_INVOKABLE void setExportError(const QString& message);
    Q_INVOKABLE void dismissExportError();

signals:
    void exportErrorChanged();

private:
    const SegmentListModel* m_rows;
    std::function<QString()> m_title;
    std::optional<AppAlertError> m_exportError;
};

} // namespace kavrin
