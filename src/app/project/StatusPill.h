#pragma once
// The live status of a recording and how its pill looks. Plain values so the rules can be
// checked without drawing.

#include <kavrin/model/Records.h>

#include <QString>

#include <optional>

namespace kavrin {

struct TranscriptionPhase;

// A live status that takes precedence over the stored status of a recording.
struct StatusOverride {
    enum class Kind { progress, interrupted };
    Kind kind = Kind::progress;
    QString text;
    std::optional<QString> detail;
    std::optional<double> fraction;

    static StatusOverride progress(QString text, std::optional<QString> detail = std::nullopt,
                                   std::optional<double> fraction = std::nullopt)
    {
        return {Kind::progress, std::move(text), std::move(detail), fraction};
    }
    static StatusOverride interrupted() { return {Kind::interrupted, {}, {}, {}}; }
    bool operator==(const StatusOverride&) const = default;
};

// Maps an engine phase to the progress shown for it.
StatusOverride phaseOverride(const TranscriptionPhase& phase);

struct PillAppearance {
    QString tint; // name of the palette token: "accent", "success", "danger", "inkFaint"
    bool spinner = false;
    QString label;
    bool operator==(const PillAppearance&) const = default;
};

PillAppearance pillAppearance(RecordingStatus status, const std::optional<StatusOverride>& override);

} // namespace kavrin
