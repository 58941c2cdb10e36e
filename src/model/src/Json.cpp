#include <kavrin/model/Json.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kavrin {

using namespace Qt::StringLiterals;

namespace {

// ---- Reading keys

[[noreturn]] void fail(const QString& key, const QString& problem)
{
    throw DecodingError(QStringLiteral("The value for \"%1\" %2.").arg(key, problem));
}

QJsonValue required(const QJsonObject& o, const QString& key)
{
    const auto it = o.constFind(key);
    if (it == o.constEnd())
        throw DecodingError(QStringLiteral("The key \"%1\" is missing.").arg(key));
    return it.value();
}

QString readString(const QJsonValue& v, const QString& key)
{
    if (!v.isString())
        fail(key, QStringLiteral("is not a string"));
    return v.toString();
}

QString string(const QJsonObject& o, const QString& key) { return readString(required(o, key), key); }

double number(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = required(o, key);
    if (!v.isDouble())
        fail(key, QStringLiteral("is not a number"));
    return v.toDouble();
}

QList<Word> wordsFromArray(const QJsonArray& array, const QString& key)
{
    QList<Word> words;
    words.reserve(array.size());
    for (const QJsonValue& v : array) {
        if (!v.isObject())
            fail(key, QStringLiteral("holds an element that is not an object"));
        const QJsonObject o = v.toObject();
        words.append(Word{string(o, u"text"_s), number(o, u"start"_s), number(o, u"end"_s)});
    }
    return words;
}

// ---- The compact writer for the stored cells. Same output as QJsonDocument::Compact
// (keys sorted, shortest round-trip numbers, UTF-8 strings with control characters
// escaped), but written directly because a transcript holds tens of thousands of words.

void appendJsonString(QByteArray& out, const QString& text)
{
    out.append('"');
    // Transcripts are mostly plain ASCII that needs no escaping: copy it straight from UTF-16.
    bool plain = true;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x80 || u < 0x20 || u == u'"' || u == u'\\') {
            plain = false;
            break;
        }
    }
    if (plain) {
        const qsizetype start = out.size();
        out.resize(start + text.size());
        char* dst = out.data() + start;
        for (const QChar c : text)
            *dst++ = char(c.unicode());
        out.append('"');
        return;
    }
    const QByteArray utf8 = text.toUtf8();
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            if (c < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out.append("\\u00");
                out.append(hex[c >> 4]);
                out.append(hex[c & 0xf]);
            } else {
                out.append(ch);
            }
        }
    }
    out.append('"');
}

void appendJsonNumber(QByteArray& out, double value)
{
    if (!std::isfinite(value))
        throw EncodingError(QStringLiteral("A word time is not a finite number, so it cannot be stored."));
    // std::to_chars gives the same shortest round-trip digits as Qt, much faster; when it
    // picks exponent notation, Qt's own choice of notation is used instead.
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec == std::errc() && std::find(buffer, end, 'e') == end) {
        out.append(buffer, end - buffer);
        return;
    }
    out.append(QByteArray::number(value, 'g', QLocale::FloatingPointShortest));
}

QJsonDocument parseDocument(const QByteArray& json, const char* what)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(QStringLiteral("The %1 are not valid JSON (%2 at offset %3).")
                                .arg(QLatin1String(what), error.errorString())
                                .arg(error.offset));
    return doc;
}

} // namespace

// ---- Stored cells

QByteArray encodeWordsJson(const QList<Word>& words)
{
    QByteArray out;
    out.reserve(2 + words.size() * 56);
    out.append('[');
    bool first = true;
    for (const Word& w : words) {
        if (!first)
            out.append(',');
        first = false;
        out.append("{\"end\":");
        appendJsonNumber(out, w.end);
        out.append(",\"start\":");
        appendJsonNumber(out, w.start);
        out.append(",\"text\":");
        appendJsonString(out, w.text);
        out.append('}');
    }
    out.append(']');
    return out;
}

namespace {

// A direct reader for the common shape of a words cell (an array of flat objects with string
// and number values). It gives up (none) on anything else, and the general JSON reader
// then decides, with its own error messages.
class WordsReader {
public:
    explicit WordsReader(QByteArrayView json) : p(json.data()), end(json.data() + json.size()) {}

    std::optional<QList<Word>> read(qsizetype expectedWords)
    {
        QList<Word> words;
        words.reserve(expectedWords);
        skipSpace();
        if (!take('['))
            return std::nullopt;
        skipSpace();
        if (take(']'))
            return finish(std::move(words));
        while (true) {
            auto word = readWord();
            if (!word)
                return std::nullopt;
            words.append(std::move(*word));
            skipSpace();
            if (take(']'))
                return finish(std::move(words));
            if (!take(','))
                return std::nullopt;
            skipSpace();
        }
    }

private:
    std::optional<QList<Word>> finish(QList<Word> words)
    {
        skipSpace();
        if (p != end)
            return std::nullopt;
        return words;
    }

    std::optional<Word> readWord()
    {
        if (!take('{'))
            return std::nullopt;
        Word word;
        int seen = 0; // bits: text, start, end
        skipSpace();
        if (take('}'))
            return std::nullopt; // keys missing: let the general reader report it
        while (true) {
            skipSpace();
            QByteArrayView key;
            if (!rawKey(key))
                return std::nullopt;
            skipSpace();
            if (!take(':'))
                return std::nullopt;
            skipSpace();
            int bit = 0;
            if (key == "text") {
                auto text = readString();
                if (!text)
                    return std::nullopt;
                word.text = std::move(*text);
                bit = 1;
            } else if (key == "start" || key == "end") {
                auto number = readNumber();
                if (!number)
                    return std::nullopt;
                (key == "start" ? word.start : word.end) = *number;
                bit = key == "start" ? 2 : 4;
            } else if (!skipScalar()) {
                return std::nullopt;
            }
            if (seen & bit)
                return std::nullopt; // duplicate key
            seen |= bit;
            skipSpace();
            if (take('}'))
                break;
            if (!take(','))
                return std::nullopt;
        }
        if (seen != 7)
            return std::nullopt;
        return word;
    }

    bool rawKey(QByteArrayView& key)
    {
        if (!take('"'))
            return false;
        const char* start = p;
        while (p < end && *p != '"' && *p != '\\')
            ++p;
        if (p == end || *p != '"')
            return false;
        key = QByteArrayView(start, p - start);
        ++p;
        return true;
    }

    std::optional<QString> readString()
    {
        if (!take('"'))
            return std::nullopt;
        const char* start = p;
        while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20)
            ++p;
        if (p < end && *p == '"') {
            QString text = QString::fromUtf8(QByteArrayView(start, p - start));
            ++p;
            return text;
        }
        QByteArray bytes(start, p - start);
        while (p < end) {
            const char c = *p++;
            if (c == '"')
                return QString::fromUtf8(bytes);
            if (static_cast<unsigned char>(c) < 0x20)
                return std::nullopt;
            if (c != '\\') {
                bytes.append(c);
                continue;
            }
            if (p == end)
                return std::nullopt;
            switch (*p++) {
            case '"': bytes.append('"'); break;
            case '\\': bytes.append('\\'); break;
            case '/': bytes.append('/'); break;
            case 'b': bytes.append('\b'); break;
            case 'f': bytes.append('\f'); break;
            case 'n': bytes.append('\n'); break;
            case 'r': bytes.append('\r'); break;
            case 't': bytes.append('\t'); break;
            case 'u': {
                auto unit = hex4();
                if (!unit)
                    return std::nullopt;
                char32_t code = *unit;
                if (code >= 0xD800 && code <= 0xDBFF) {
                    if (end - p < 6 || p[0] != '\\' || p[1] != 'u')
                        return std::nullopt;
                    p += 2;
                    auto low = hex4();
                    if (!low || *low < 0xDC00 || *low > 0xDFFF)
                        return std::nullopt;
                    code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
                } else if (code >= 0xDC00 && code <= 0xDFFF) {
                    return std::nullopt;
                }
                bytes.append(QString::fromUcs4(&code, 1).toUtf8());
                break;
            }
            default: return std::nullopt;
            }
        }
        return std::nullopt;
    }

    std::optional<char32_t> hex4()
    {
        if (end - p < 4)
            return std::nullopt;
        char32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *p++;
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= char32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= char32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= char32_t(c - 'A' + 10);
            else
                return std::nullopt;
        }
        return value;
    }

    // JSON number grammar, then an exact conversion.
    std::optional<double> readNumber()
    {
        const char* start = p;
        take('-');
        if (take('0')) {
        } else if (p < end && *p >= '1' && *p <= '9') {
            skipDigits();
        } else {
            return std::nullopt;
        }
        if (take('.') && !skipDigits())
            return std::nullopt;
        if (p < end && (*p == 'e' || *p == 'E')) {
            ++p;
            if (!take('+'))
                take('-');
            if (!skipDigits())
                return std::nullopt;
        }
        double value = 0;
        const auto [stop, ec] = std::from_chars(start, p, value);
        if (ec != std::errc() || stop != p)
            return std::nullopt;
        return value;
    }

    bool skipScalar()
    {
        if (p < end && *p == '"')
            return readString().has_value();
        if (p < end && (*p == '-' || (*p >= '0' && *p <= '9')))
            return readNumber().has_value();
        for (const QByteArrayView literal : {QByteArrayView("true"), QByteArrayView("false"), QByteArrayView("null")}) {
            if (QByteArrayView(p, end - p).startsWith(literal)) {
                p += literal.size();
                return true;
            }
        }
        return false; // nested values: the general reader handles them
    }

    bool skipDigits()
    {
        const char* start = p;
        while (p < end && *p >= '0' && *p <= '9')
            ++p;
        return p != start;
    }

    void skipSpace()
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
    }

    bool take(char c)
    {
        if (p < end && *p == c) {
            ++p;
            return true;
        }
        return false;
    }

    const char* p;
    const char* end;
};

} // namespace

QList<Word> decodeWordsJson(const QByteArray& json)
{
    if (auto words = WordsReader(json).read(json.count('{')))
        return std::move(*words);
    const QJsonDocument doc = parseDocument(json, "stored words");
    if (!doc.isArray())
        throw DecodingError(QStringLiteral("The stored words are not a JSON array."));
    return wordsFromArray(doc.array(), u"words"_s);
}

QByteArray encodeSettingsJson(const QMap<QString, QString>& settings)
{
    // QMap iterates in key order, which is the sorted order JSON keys are written in.
    QByteArray out;
    out.append('{');
    bool first = true;
    for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
        if (!first)
            out.append(',');
        first = false;
        appendJsonString(out, it.key());
        out.append(':');
        appendJsonString(out, it.value());
    }
    out.append('}');
    return out;
}

QMap<QString, QString> decodeSettingsJson(const QByteArray& json)
{
    const QJsonDocument doc = parseDocument(json, "stored settings");
    if (!doc.isObject())
        throw DecodingError(QStringLiteral("The stored settings are not a JSON object."));
    QMap<QString, QString> settings;
    const QJsonObject o = doc.object();
    for (auto it = o.constBegin(); it != o.constEnd(); ++it)
        settings.insert(it.key(), readString(it.value(), u"settings."_s + it.key()));
    return settings;
}

} // namespace kavrin
