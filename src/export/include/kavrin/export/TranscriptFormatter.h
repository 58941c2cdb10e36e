#pragma once
// One recording's transcript as plain text, SubRip, WebVTT and a Word document. Pure
// functions: segments and speakers in (any order), text or bytes out; saving is the caller's.

#include <kavrin/export/WordDocumentWriter.h>
#include <kavrin/model/Records.h>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

namespace kavrin {

class TranscriptFormatter {
public:
    static inline const QString plainTextExtension = QStringLiteral("txt");
    static inline const QString srtExtension = QStringLiteral("srt");
    static inline const QString vttExtension = QStringLiteral("vtt");
    static inline const QString docxExtension = QStringLiteral("docx");

    // Word document styles. Meta grey: white level 0.45 (0x73 of 0xFF).
    static inline const RunStyle titleStyle{20, true, {}, ParagraphStyle::heading1};
    static inline const RunStyle metaStyle{10, false, QStringLiteral("737373")};
    static inline const RunStyle speakerStyle{13, true, {}};
    static inline const RunStyle bodyStyle{13, false, {}};

    // "[mm:ss] Name: text" lines joined by LF, none after the last.
    static QString plainText(const QList<Segment>& segments, const QList<Speaker>& speakers);
    // Numbered cues with "hh:mm:ss,mmm --> ..." times, each followed by a blank line. Blank
    // lines inside a segment's text are dropped, since one would end the cue.
    static QString srt(const QList<Segment>& segments, const QList<Speaker>& speakers);
    // "WEBVTT" header and cues without identifiers, "hh:mm:ss.mmm" times. Cue text as in
    // SubRip, with '&', '<' and '>' written as character references.
    static QString vtt(const QList<Segment>& segments, const QList<Speaker>& speakers);
    // The package bytes; throws DocumentWriteError, never returns a partial document.
    static QByteArray docx(const QString& recordingTitle, const QList<Segment>& segments, const QList<Speaker>& speakers);

    // Speaker id -> display name.
    static QHash<QUuid, QString> speakerNames(const QList<Speaker>& speakers);
    // "Name: text" when the segment's speaker is known, else the text alone.
    static QString line(const Segment& segment, const QHash<QUuid, QString>& names);
};

} // namespace kavrin
