#pragma once
// A small Office Open XML writer: styled runs in, a .docx package out (document, styles,
// content types and relationships, zipped with libzip). Line breaks in the run texts end
// paragraphs, as in rich text; the output is byte-identical for identical input.

#include <QByteArray>
#include <QList>
#include <QString>

#include <stdexcept>

namespace kavrin {

// A paragraph's style, for readers that build an outline or a navigation pane from it.
enum class ParagraphStyle { normal, heading1 };

struct RunStyle {
    int pointSize = 0; // 0: the document's default size
    bool bold = false;
    QString colorHex; // "RRGGBB"; empty: the default text colour
    // Applies to the paragraph the run starts (as paragraph attributes do in rich text); the
    // look stays the run's own.
    ParagraphStyle paragraph = ParagraphStyle::normal;

    bool operator==(const RunStyle&) const = default;
};

struct StyledRun {
    QString text;
    RunStyle style;

    bool operator==(const StyledRun&) const = default;
};

class DocumentWriteError : public std::runtime_error {
public:
    explicit DocumentWriteError(const QString& description)
        : std::runtime_error(description.toStdString()), m_description(description)
    {
    }
    // A complete sentence, fit for an alert.
    QString description() const { return m_description; }

private:
    QString m_description;
};

class WordDocumentWriter {
public:
    // The family standing for the interface font in the documents we write.
    static inline const QString fontFamily = QStringLiteral("Inter");
    static constexpr int defaultPointSize = 12;

    // The package bytes; throws DocumentWriteError when the package cannot be built.
    static QByteArray write(const QList<StyledRun>& runs);

    // word/document.xml alone, for inspection.
    static QByteArray documentXml(const QList<StyledRun>& runs);
};

} // namespace kavrin
