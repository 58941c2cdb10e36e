#pragma once
// The JSON cells the store keeps (segment.wordsJSON, project.settings): compact, keys sorted.
// Decoding failures throw kavrin::DecodingError, encoding failures kavrin::EncodingError.

#include <kavrin/model/Error.h>
#include <kavrin/model/Records.h>

#include <QByteArray>
#include <QMap>
#include <QString>

namespace kavrin {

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
