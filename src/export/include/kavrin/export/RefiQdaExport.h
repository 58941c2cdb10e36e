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
    QUuid projectId;  // the project's own stored id; seeds the GUIDs of what has no id (the user)
    QString userName; // the researcher, shown by importing tools as the coder of every coding
    QList<Code> codes;
    QList<RefiQdaRecording> recordings;
    QList<CodeAssignment> assignments; // all of them; only accepted ones are exported

    bool operator==(const RefiQdaSnapshot&) const = default;
};

// What was written, and what was not and why, for the notice after the export.
struct RefiQdaExportResult {
    qsizetype textSources = 0;          // recordings exported as text only (no media to go with it)
    qsizetype mediaSources = 0;         // recordings exported as their audio or video with its transcript
    qsizetype selections = 0;           // codings written, one per distinct accepted assignment
    QStringList recordingsWithoutMedia; // display names of recordings whose media file is missing
    // Media too large to be packed: linked where it lies on this computer instead.
    QStringList recordingsWithLinkedMedia;
    QStringList recordingsNotTranscribed; // left out: nothing to code in them yet
    qsizetype rejectedSuggestions = 0;    // AI suggestions the researcher turned down
    qsizetype pendingSuggestions = 0;     // AI suggestions not decided yet
    qsizetype emptySelections = 0;        // codings on segments without text: nothing to select

    // Whether anything of the project was left out or packed differently than asked.
    bool leftSomethingOut() const
    {
        return !recordingsWithoutMedia.isEmpty() || !recordingsWithLinkedMedia.isEmpty()
               || !recordingsNotTranscribed.isEmpty() || rejectedSuggestions > 0 || pendingSuggestions > 0
               || emptySelections > 0;
    }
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

    // The largest file the archive may carry: larger media is linked, not packed.
    static constexpr qint64 internalFileLimit = 2147483647;

    // Writes the .qdpx at `destinationPath`, replacing it only once the archive is complete.
    // Exported: every code (name, colour, definition; a name repeated among codes gets a
    // number so both stay apart); each recording that is transcribed or has segments once:
    // with its media file as an audio or video source whose transcript (the plain-text
    // transcript with LF line ends) is synchronised at every segment's text start and end,
    // each coding as a transcript selection between its segment's sync points and as an
    // audio/video selection of its time in milliseconds; without media as a text source, each
    // coding as a selection of its segment's text. A coding is one accepted assignment of a
    // listed code, written once however often it is stored, with the researcher as its creator
    // and the assignment's time, the AI rationale as its description. GUIDs are our ids or
    // derived from them and the project id, so exporting again gives the same GUIDs.
    // Throws RefiQdaExportError when the file cannot be written.
    static RefiQdaExportResult write(const RefiQdaSnapshot& snapshot, const QString& destinationPath,
                                     const NameOrder& order = NameOrder());
};

} // namespace kavrin
