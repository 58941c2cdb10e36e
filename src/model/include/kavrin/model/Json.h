#pragma once
// Keyed JSON form of the records. Keys are the field names; an optional field that holds
// none is left out, and decoding accepts a missing or null optional key as none. UUIDs are
// canonical upper-case text, enumerations their raw values, timestamps ISO 8601 UTC with
// milliseconds ("2025-03-01T09:30:00.250Z"). Decoding failures throw kavrin::DecodingError.

#include <kavrin/model/Error.h>
#include <kavrin/model/Records.h>

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>

namespace kavrin {

QJsonObject toJson(const Project& value);
QJsonObject toJson(const Recording& value);
QJsonObject toJson(const Speaker& value);
QJsonObject toJson(const Word& value);
QJsonObject toJson(const Segment& value);
QJsonObject toJson(const DiarizationSegment& value);
QJsonObject toJson(const Code& value);
QJsonObject toJson(const CodeAssignment& value);

QJsonValue toJson(SourceKind value);
QJsonValue toJson(RecordingStatus value);
QJsonValue toJson(CodeAssignmentSource value);
QJsonValue toJson(CodeAssignmentStatus value);

// fromJson<Segment>(object); throws DecodingError naming the offending key.
template<class X>
X fromJson(const QJsonObject& object) = delete;
template<>
Project fromJson<Project>(const QJsonObject& object);
template<>
Recording fromJson<Recording>(const QJsonObject& object);
template<>
Speaker fromJson<Speaker>(const QJsonObject& object);
template<>
Word fromJson<Word>(const QJsonObject& object);
template<>
Segment fromJson<Segment>(const QJsonObject& object);
template<>
DiarizationSegment fromJson<DiarizationSegment>(const QJsonObject& object);
template<>
Code fromJson<Code>(const QJsonObject& object);
template<>
CodeAssignment fromJson<CodeAssignment>(const QJsonObject& object);

// Enumerations from a JSON value: a string holding a known raw value, else DecodingError.
template<class E>
E enumFromJson(const QJsonValue& value) = delete;
template<>
SourceKind enumFromJson<SourceKind>(const QJsonValue& value);
template<>
RecordingStatus enumFromJson<RecordingStatus>(const QJsonValue& value);
template<>
CodeAssignmentSource enumFromJson<CodeAssignmentSource>(const QJsonValue& value);
template<>
CodeAssignmentStatus enumFromJson<CodeAssignmentStatus>(const QJsonValue& value);

// ---- The stored cells (segment.wordsJSON, project.settings): compact, keys sorted.

// [{"end":1.5,"start":0.25,"text":" hello"}] -- "[]" for no words. Numbers in their
// shortest round-trip form. Throws EncodingError if a time is not finite (JSON has no
// form for it; nothing must be stored).
QByteArray encodeWordsJson(const QList<Word>& words);

// Any valid JSON array of {end, start, text} objects (extra keys ignored).
// Throws DecodingError for anything else.
QList<Word> decodeWordsJson(const QByteArray& json);

// {"a":"1","b":"2"} with keys sorted; "{}" when empty.
QByteArray encodeSettingsJson(const QMap<QString, QString>& settings);

// Any valid JSON object whose values are strings. Throws DecodingError otherwise.
QMap<QString, QString> decodeSettingsJson(const QByteArray& json);

} // namespace kavrin
