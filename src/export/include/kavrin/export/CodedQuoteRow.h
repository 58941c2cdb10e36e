#pragma once
// One line of the coded-quotes and audit-trail CSV files. Status and source hold the stored
// raw values ("accepted", "aiSuggested", ...) so the files read the same as the database.

#include <QString>

#include <optional>

namespace kavrin {

struct CodedQuoteRow {
    QString codeName;
    QString quoteText;
    QString recordingName;
    QString timecode;
    QString speakerName;
    QString status;
    QString source;
    std::optional<QString> aiRationale;

    bool operator==(const CodedQuoteRow&) const = default;
};

} // namespace kavrin
