#pragma once
// The project as a REFI-QDA exchange file (.qdpx, QDA-XML 1.0), which the established
// qualitative-analysis tools import: a zip of project.qde and sources/. Written from a
// snapshot of the project; media files are streamed in from disk, never held in memory.

#include <kavrin/export/NameOrder.h>
#include <kavrin/model/Records.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <stdexcept>

namespace kavrin {

struct RefiQdaRecording {
    Recording recording;
    QList<Segment> segments; // any order
    QList<Speaker> speakers;
    QString mediaPath; // the recording's media file; empty when there is none to include
    // It names a media file that must not be included (outside the project): listed as missing.
    bool mediaRefused = false;

    bool operator==(const RefiQdaRecording&) const = default;
};

struct RefiQdaSnapshot {
    QString projectTitle;
    QUuid projectId;  // seeds the GUIDs of what has no id of its own (the user)
    QString userName; // the researcher, shown by importing tools as the coder
    QList<Code> codes;
    QList<RefiQdaRecording> recordings;
    QList<CodeAssignment> assignments; // all of them; only accepted ones are exported

    bool operator==(const RefiQdaSnapshot&) const = default;
};

struct RefiQdaExportResult {
    qsizetype textSources = 0;
    qsizetype mediaSources = 0;
    qsizetype selections = 0;
    QStringList recordingsWithoutMedia; // display names of recordings whose media file is missing
};

class RefiQdaExportError : public std::runtime_error {
public:
    explicit RefiQdaExportError(const QString& description)
        : std::runtime_error(description.toStdString()), m_description(description)
    {
    }
    // A complete sentence, fit for an alert.
    QString description() const { return m_description; }

private:
    QString m_description;
};

class RefiQdaExport {
public:
    static inline const QString fileExtension = QStringLiteral("qdpx");

    // Writes the .qdpx at `destinationPath`, replacing it only once the archive is complete.
    // Exported: every code (name, colour, definition); each recording that is transcribed or
    // has segments as a text source (its plain-text transcript) with one coded selection per
    // accepted assignment of a listed code, spanning exactly the segment's text, the AI
    // rationale as the selection's description; and its media file, when present, as an
    // audio or video source whose transcript is synchronised at every segment's start and end.
    // GUIDs are our ids or derived from them, so exporting again gives the same GUIDs.
    // Throws RefiQdaExportError when the file cannot be written.
    static RefiQdaExportResult write(const RefiQdaSnapshot& snapshot, const QString& destinationPath,
                                     const NameOrder& order = NameOrder());
};

} // namespace kavrin
