#include <kavrin/data/TextFolding.h>

#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kavrin::folding {

namespace {

// The general-purpose combining accents. Marks of other scripts (Indic vowel signs, kana
// voicing marks) change the letter itself, so they stay.
bool isDiacritic(char32_t c)
{
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF)
           || (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
}

// Case-folded letters that have no decomposition but that readers take for an accented or
// doubled base letter, and "ß", whose full case folding the toolkit's simple folding lacks.
const char16_t* baseOf(char32_t c)
{
    switch (c) {
    case 0x00DF: return u"ss"; // ß
    case 0x00E6: return u"ae"; // æ
    case 0x00F8: return u"o";  // ø
    case 0x0111: return u"d";  // đ
    case 0x0127: return u"h";  // ħ
    case 0x0131: return u"i";  // ı
    case 0x0142: return u"l";  // ł
    case 0x0153: return u"oe"; // œ
    case 0x0167: return u"t";  // ŧ
    default: return nullptr;
    }
}

QString foldCodePoint(char32_t cp)
{
    QString out;
    const QString decomposed = QString::fromUcs4(&cp, 1).normalized(QString::NormalizationForm_KD);
    for (const char32_t c : decomposed.toUcs4()) {
        if (isDiacritic(c))
            continue;
        for (const char32_t f : QString::fromUcs4(&c, 1).toCaseFolded().toUcs4()) {
            if (const char16_t* base = baseOf(f))
                out.append(QString::fromUtf16(base));
            else if (QChar::isSpace(f))
                out.append(u' ');
            else
                out.append(QString::fromUcs4(&f, 1));
        }
    }
    return out;
}

bool hasMark(QStringView folded)
{
    for (const char32_t c : folded.toUcs4()) {
        if (QChar::combiningClass(c) != 0)
            return true;
    }
    return false;
}

// The code point at units[i] and how many units it takes. UTF-16: a surrogate pair or one
// unit; a lone surrogate stands for itself.
std::pair<char32_t, qsizetype> decodeAt(const QString& units, qsizetype i)
{
    const QChar c = units[i];
    if (c.isHighSurrogate() && i + 1 < units.size() && units[i + 1].isLowSurrogate())
        return {QChar::surrogateToUcs4(c, units[i + 1]), 2};
    return {c.unicode(), 1};
}

// The UTF-8 sequence at p (before end): its code point and length, or length 0 when p does
// not start a well-formed sequence.
std::pair<char32_t, int> decodeUtf8(const unsigned char* p, const unsigned char* end)
{
    const unsigned char b = *p;
    char32_t cp = b;
    int length = 1;
    if ((b & 0xE0) == 0xC0) {
        cp = b & 0x1F;
        length = 2;
    } else if ((b & 0xF0) == 0xE0) {
        cp = b & 0x0F;
        length = 3;
    } else if ((b & 0xF8) == 0xF0) {
        cp = b & 0x07;
        length = 4;
    } else if (b >= 0x80) {
        return {0, 0};
    }
    if (end - p < length)
        return {0, 0};
    for (int k = 1; k < length; ++k) {
        if ((p[k] & 0xC0) != 0x80)
            return {0, 0};
        cp = (cp << 6) | (p[k] & 0x3F);
    }
    return {cp, length};
}

// UTF-8: a byte that does not start a well-formed sequence stands for itself (class 0).
std::pair<char32_t, qsizetype> decodeAt(const std::string& units, qsizetype i)
{
    const auto* const data = reinterpret_cast<const unsigned char*>(units.data());
    const auto [cp, length] = decodeUtf8(data + i, data + units.size());
    if (length == 0)
        return {0, 1};
    return {cp, length};
}

// Puts each run of marks in units[from..] in canonical order: a stable sort by combining
// class, so "shadda, fatha" and "fatha, shadda" fold alike. Each mark's units move whole;
// reordered(start, end) is called for each run whose units moved.
template<class Units, class Reordered>
void orderMarks(Units& units, qsizetype from, Reordered reordered)
{
    struct Mark {
        unsigned char combiningClass;
        qsizetype start;
        qsizetype length;
    };
    std::vector<Mark> run;
    Units moved;
    const auto flush = [&] {
        const auto byClass = [](const Mark& a, const Mark& b) { return a.combiningClass < b.combiningClass; };
        if (run.size() > 1 && !std::is_sorted(run.begin(), run.end(), byClass)) {
            const qsizetype start = run.front().start;
            std::stable_sort(run.begin(), run.end(), byClass);
            moved.clear();
            for (const Mark& m : run)
                moved.append(units.data() + m.start, m.length);
            std::copy(moved.begin(), moved.end(), units.begin() + start);
            reordered(start, start + qsizetype(moved.size()));
        }
        run.clear();
    };
    const auto size = qsizetype(units.size());
    for (qsizetype i = from; i < size;) {
        const auto [cp, length] = decodeAt(units, i);
        const unsigned char combiningClass = cp <= QChar::LastValidCodePoint ? QChar::combiningClass(cp) : 0;
        if (combiningClass != 0)
            run.push_back(Mark{combiningClass, i, length});
        else
            flush();
        i += length;
    }
    flush();
}

// Every code point of the Basic Multilingual Plane folded once, in UTF-16 and UTF-8; the
// other planes (rare in speech transcripts) are folded as they come.
class FoldTable {
public:
    FoldTable()
    {
        for (char32_t cp = 0; cp < planeSize; ++cp) {
            const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
            const QString folded = surrogate ? QString() : foldCodePoint(cp);
            const QByteArray utf8 = folded.toUtf8();
            m_entries[cp] = Entry{uint32_t(m_utf16.size()), uint32_t(m_utf8.size()), uint8_t(folded.size()),
                                  uint8_t(utf8.size()), hasMark(folded)};
            m_utf16.insert(m_utf16.end(), folded.utf16(), folded.utf16() + folded.size());
            m_utf8.insert(m_utf8.end(), utf8.begin(), utf8.end());
        }
    }

    static const FoldTable& instance()
    {
        static const FoldTable table;
        return table;
    }

    static constexpr char32_t planeSize = 0x10000;

    QStringView utf16(char32_t cp) const
    {
        const Entry& e = m_entries[cp];
        return QStringView(m_utf16.data() + e.utf16Offset, e.utf16Length);
    }
    std::string_view utf8(char32_t cp) const
    {
        const Entry& e = m_entries[cp];
        return std::string_view(m_utf8.data() + e.utf8Offset, e.utf8Length);
    }
    // Whether cp folds to something holding a mark that canonical ordering may move.
    bool keepsMark(char32_t cp) const { return m_entries[cp].mark; }

private:
    struct Entry {
        uint32_t utf16Offset;
        uint32_t utf8Offset;
        uint8_t utf16Length;
        uint8_t utf8Length;
        bool mark;
    };
    std::array<Entry, planeSize> m_entries;
    std::vector<char16_t> m_utf16;
    std::vector<char> m_utf8;
};

// Calls each(folded UTF-16, source position, source length) for each code point of text.
// Returns whether the folded text holds marks, which orderMarks must then put in order.
template<class Each>
bool foldEach(QStringView text, Each each)
{
    const FoldTable& table = FoldTable::instance();
    bool marks = false;
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            const QString folded = foldCodePoint(QChar::surrogateToUcs4(c, text[i + 1]));
            marks = marks || hasMark(folded);
            each(QStringView(folded), i, 2);
            i += 2;
        } else {
            marks = marks || table.keepsMark(c.unicode());
            each(table.utf16(c.unicode()), i, 1);
            i += 1;
        }
    }
    return marks;
}

} // namespace

QString fold(QStringView text)
{
    QString out;
    out.reserve(text.size());
    if (foldEach(text, [&](QStringView folded, qsizetype, qsizetype) { out.append(folded); }))
        orderMarks(out, 0, [](qsizetype, qsizetype) {});
    return out;
}

void appendFoldedUtf8(QByteArrayView utf8, std::string& out)
{
    const FoldTable& table = FoldTable::instance();
    const auto from = qsizetype(out.size());
    bool marks = false;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* const end = p + utf8.size();
    while (p < end) {
        const unsigned char b = *p;
        if (b < 0x80) {
            // The common case, without the table's indirection.
            if (b >= 'A' && b <= 'Z')
                out.push_back(char(b + ('a' - 'A')));
            else if (b == '\t' || b == '\n' || b == '\v' || b == '\f' || b == '\r')
                out.push_back(' ');
            else
                out.push_back(char(b));
            ++p;
            continue;
        }
        const auto [cp, length] = decodeUtf8(p, end);
        if (length == 0) {
            // Not UTF-8: the byte stands for itself, as it would in a byte-wise scan.
            out.push_back(char(b));
            ++p;
            continue;
        }
        if (cp < FoldTable::planeSize) {
            marks = marks || table.keepsMark(cp);
            out.append(table.utf8(cp));
        } else {
            const QString folded = foldCodePoint(cp);
            marks = marks || hasMark(folded);
            const QByteArray bytes = folded.toUtf8();
            out.append(bytes.constData(), size_t(bytes.size()));
        }
        p += length;
    }
    if (marks)
        orderMarks(out, from, [](qsizetype, qsizetype) {});
}

QList<TextRange> matches(const QString& text, const QString& query)
{
    const QString needle = fold(query);
    if (needle.isEmpty())
        return {};
    // The folded text, and for each of its code units the source code point it came from.
    QString folded;
    std::vector<qsizetype> sourceStart;
    std::vector<qsizetype> sourceEnd;
    folded.reserve(text.size());
    const bool marks = foldEach(text, [&](QStringView units, qsizetype position, qsizetype length) {
        folded.append(units);
        for (qsizetype k = 0; k < units.size(); ++k) {
            sourceStart.push_back(position);
            sourceEnd.push_back(position + length);
        }
    });
    if (marks) {
        // A reordered run of marks maps back to all the source it came from.
        orderMarks(folded, 0, [&](qsizetype start, qsizetype end) {
            const auto first = sourceStart.begin() + start;
            const auto last = sourceStart.begin() + end;
            const qsizetype runStart = *std::min_element(first, last);
            const qsizetype runEnd = *std::max_element(sourceEnd.begin() + start, sourceEnd.begin() + end);
            std::fill(first, last, runStart);
            std::fill(sourceEnd.begin() + start, sourceEnd.begin() + end, runEnd);
        });
    }

    QList<TextRange> ranges;
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = folded.indexOf(needle); at >= 0; at = folded.indexOf(needle, at + needle.size())) {
        qsizetype start = sourceStart[size_t(at)];
        qsizetype end = sourceEnd[size_t(at + needle.size() - 1)];
        characters.setPosition(start);
        if (!characters.isAtBoundary())
            start = characters.toPreviousBoundary();
        characters.setPosition(end);
        if (!characters.isAtBoundary())
            end = characters.toNextBoundary();
        if (!ranges.isEmpty() && start < ranges.last().start + ranges.last().length) {
            TextRange& last = ranges.last();
            last.length = std::max(last.start + last.length, end) - last.start;
        } else {
            ranges.append(TextRange{start, end - start});
        }
    }
    return ranges;
}

} // namespace kavrin::folding
