#pragma once
// The plain values a project is made of. Records are aggregates: construct them with every
// field in declaration order (Segment{id, recordingId, ...}); equality is memberwise,
// timestamps compared as instants, a segment's full word list included.

#include <QDateTime>
#include <QHashFunctions>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <optional>

namespace kavrin {

// ---- Enumerations: raw values equal the case names and are case-sensitive.

enum class SourceKind { audio, video };
enum class RecordingStatus { imported, transcribing, transcribed, failed, cancelled };
enum class CodeAssignmentSource { manual, aiSuggested };
enum class CodeAssignmentStatus { accepted, rejected, pending };

QString rawValue(SourceKind value);
QString rawValue(RecordingStatus value);
QString rawValue(CodeAssignmentSource value);
QString rawValue(CodeAssignmentStatus value);

// fromRawValue<RecordingStatus>(u"transcribed"_s); unknown text (or the wrong case) gives none.
template<class E>
std::optional<E> fromRawValue(const QString& text) = delete;
template<>
std::optional<SourceKind> fromRawValue<SourceKind>(const QString& text);
template<>
std::optional<RecordingStatus> fromRawValue<RecordingStatus>(const QString& text);
template<>
std::optional<CodeAssignmentSource> fromRawValue<CodeAssignmentSource>(const QString& text);
template<>
std::optional<CodeAssignmentStatus> fromRawValue<CodeAssignmentStatus>(const QString& text);

inline size_t qHash(SourceKind v, size_t seed = 0) noexcept { return ::qHash(int(v), seed); }
inline size_t qHash(RecordingStatus v, size_t seed = 0) noexcept { return ::qHash(int(v), seed); }
inline size_t qHash(CodeAssignmentSource v, size_t seed = 0) noexcept { return ::qHash(int(v), seed); }
inline size_t qHash(CodeAssignmentStatus v, size_t seed = 0) noexcept { return ::qHash(int(v), seed); }

// ---- Records

// The descriptive record of the whole project (at most one per database; no identifier).
struct Project {
    QString title;
    QString notes;
    QMap<QString, QString> settings;

    bool operator==(const Project&) const = default;
};

// One imported audio or video file and the state of its transcription.
struct Recording {
    QUuid id;
    QUuid projectId;
    QString displayName;
    QString originalRelpath; // "media/<ID>/original.<ext>", relative to the bundle root
    double durationSeconds = 0;
    SourceKind sourceKind = SourceKind::audio;
    RecordingStatus status = RecordingStatus::imported;
    std::optional<QString> language;
    std::optional<QString> model;
    QDateTime createdAt;
    QDateTime updatedAt;

    bool operator==(const Recording&) const = default;
};

// One voice found by the diarizer in one recording.
struct Speaker {
    QUuid id;
    QUuid recordingId;
    QString clusterLabel; // "SPEAKER_00"; never changed by the user
    QString displayName;
    QString colorHex;

    bool operator==(const Speaker&) const = default;
};

// One timed word inside a segment; the text keeps any leading space or punctuation.
struct Word {
    QString text;
    double start = 0;
    double end = 0;

    bool operator==(const Word&) const = default;
};

// One unit of the transcript, the thing codes are applied to. orderIndex is 0, 1, 2, ...
// without gaps within a recording.
struct Segment {
    QUuid id;
    QUuid recordingId;
    std::optional<QUuid> speakerId;
    double start = 0;
    double end = 0;
    QString text;
    qint64 orderIndex = 0;
    QList<Word> words;
    bool edited = false;
    QDateTime createdAt;
    QDateTime updatedAt;

    bool operator==(const Segment&) const = default;
};

// One raw span of the speaker diarizer, kept as produced.
struct DiarizationSegment {
    QUuid id;
    QUuid recordingId;
    QString clusterLabel;
    double start = 0;
    double end = 0;

    bool operator==(const DiarizationSegment&) const = default;
};

// One entry of the codebook. Names need not be unique.
struct Code {
    QUuid id;
    QUuid projectId;
    QString name;
    QString colorHex;
    QString definition;
    QDateTime createdAt;
    QDateTime updatedAt;

    bool operator==(const Code&) const = default;
};

// One code applied to one segment, with the researcher's decision. Rejected ones stay
// stored for the audit trail.
struct CodeAssignment {
    QUuid id;
    QUuid segmentId;
    QUuid codeId;
    CodeAssignmentSource source = CodeAssignmentSource::manual;
    CodeAssignmentStatus status = CodeAssignmentStatus::accepted;
    std::optional<QString> aiRationale;
    QDateTime createdAt;
    QDateTime updatedAt;
    // The local model that made the suggestion; absent for manual codes and for suggestions
    // decided before the model was recorded.
    std::optional<QString> aiModel = std::nullopt;

    bool operator==(const CodeAssignment&) const = default;
};

} // namespace kavrin
