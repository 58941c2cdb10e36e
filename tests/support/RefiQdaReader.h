#pragma once
// A reader of REFI-QDA project files (.qdpx) written for the tests from the exchange format's
// rules, not from our exporter: unpacks the archive with Info-ZIP's unzip, reads project.qde
// with QXmlStreamReader and resolves every source file and selection the way an importing
// tool would. Positions are code points of the UTF-8 source texts; times are milliseconds.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace kavrin::test {

struct QdpxCoding {
    QString guid;
    QString codeGuid;
    QString creatingUser;
    QString creationDateTime;
};

struct QdpxSyncPoint {
    QString guid;
    std::optional<qint64> timeStamp;
    std::optional<qint64> position;
};

// A PlainTextSelection, TranscriptSelection, AudioSelection or VideoSelection.
struct QdpxSelection {
    QString element;
    QString guid;
    QString creatingUser;
    QString creationDateTime;
    QString description;
    QList<QdpxCoding> codings;
    // Text: start and end positions; transcript: those of its sync points; media: begin and end.
    qint64 start = -1;
    qint64 end = -1;
    QString text; // the text it selects, for text and transcript selections
};

struct QdpxTranscript {
    QString guid;
    QString plainTextPath;
    QList<uint> text; // code points of its text file
    QList<QdpxSyncPoint> syncPoints;
    QList<QdpxSelection> selections;
};

struct QdpxSource {
    QString element; // TextSource, AudioSource, VideoSource, …
    QString guid;
    QString name;
    QString path; // plainTextPath of a text source, path of the others
    QString creatingUser;
    QString creationDateTime;
    QList<uint> text; // a text source's text
    QList<QdpxSelection> selections;
    QList<QdpxTranscript> transcripts;
};

struct QdpxCode {
    QString guid;
    QString name;
    QString color;
    QString description;
};

struct QdpxProject {
    QString name;
    QString creatingUserGuid;
    QHash<QString, QString> users; // GUID -> name
    QList<QdpxCode> codes;
    QList<QdpxSource> sources;
    QStringList members;    // the archive's entries
    QStringList guids;      // every guid attribute in document order
    QStringList problems;   // what breaks the format's rules; empty for a sound file
    QString unpackedFolder; // where the archive was unpacked

    // The selections of every source and transcript, with the source each belongs to.
    QList<std::pair<const QdpxSource*, const QdpxSelection*>> allSelections() const;
};

// Unpacks `archivePath` into `folder` and reads it; a file that cannot be read has problems.
QdpxProject readQdpx(const QString& archivePath, const QString& folder);

// Code points as text.
QString fromCodePoints(const QList<uint>& points, qint64 start, qint64 end);

// A record's id as the file writes it: upper case, no braces.
QString qdpxGuid(const QUuid& id);

// Text as an importer must find it in the file: every line end a LF.
QString withLineFeeds(QString text);

// A file's bytes; empty when it cannot be read.
QByteArray fileBytes(const QString& path);

} // namespace kavrin::test
