/*
 * Turns an engine phase into a progress override and computes a pill's tint, spinner and label.
 * Each phase gets a fixed label, and only the model download carries a detail text and a fraction.
 * In pillAppearance, tint follows the stored status unless the override is interrupted. Any
 * override decides the label and the spinner.
 */
#include "StatusPill.h"

#include "ProjectSession.h"

namespace kavrin {

StatusOverride phaseOverride(const TranscriptionPhase& phase)
{
    using K = TranscriptionPhase::Kind;
    switch (phase.kind) {
    case K::downloadingWhisperModel:
        // This is the only phase that passes on detail and fraction; every other phase shows a
        // label alone.
        return StatusOverride::progress(QStringLiteral("Downloading AI model…"),
                                        QStringLiteral("Kavrin is downloading an AI model — this only happens once, "
                                                       "entirely on your computer. Nothing is uploaded."),
                                        phase.fraction);
    case K::transcribing:
        // The recognizer's own fraction is not shown.
        return StatusOverride::progress(QStringLiteral("Transcribing…"));
    case K::decodingAudio: return StatusOverride::progress(QStringLiteral("Decoding audio…"));
    case K::preparingDiarizer: return StatusOverride::progress(QStringLiteral("Preparing speaker detection models…"));
    case K::diarizing: return StatusOverride::progress(QStringLiteral("Diarizing…"));
    case K::merging: return StatusOverride::progress(QStringLiteral("Merging…"));
    }
    // Reached only for a kind value outside the listed cases, which gets the generic label.
    return StatusOverride::progress(QStringLiteral("Transcribing…"));
}

PillAppearance pillAppearance(RecordingStatus status, const std::optional<StatusOverride>& override)
{
    PillAppearance pill;
    // An interrupted override forces danger whatever the stored status is. A progress override
    // keeps the status tint. For example, transcribed plus "Decoding audio…" gives tint success, a
    // spinner and that label.
    if (override && override->kind == StatusOverride::Kind::interrupted) {
        pill.tint = QStringLiteral("danger");
    } else {
        switch (status) {
        case RecordingStatus::transcribing: pill.tint = QStringLiteral("accent"); break;
        case RecordingStatus::transcribed: pill.tint = QStringLiteral("success"); break;
        case RecordingStatus::failed: pill.tint = QStringLiteral("danger"); break;
        // Imported and cancelled share the faint tint.
        case RecordingStatus::imported:
        case RecordingStatus::cancelled: pill.tint = QStringLiteral("inkFaint"); break;
        }
    }
    if (override) {
        const bool progress = override->kind == StatusOverride::Kind::progress;
        pill.spinner = progress;
        // Interrupted overrides carry no text, so their label is fixed here.
        pill.label = progress ? override->text : QStringLiteral("Interrupted");
        return pill;
    }
    // Without an override, the spinner turns only for a stored transcribing status.
    pill.spinner = status == RecordingStatus::transcribing;
    switch (status) {
    case RecordingStatus::imported: pill.label = QStringLiteral("Imported"); break;
    case RecordingStatus::transcribing: pill.label = QStringLiteral("Transcribing…"); break;
    case RecordingStatus::transcribed: pill.label = QStringLiteral("Transcribed"); break;
    case RecordingStatus::failed: pill.label = QStringLiteral("Failed"); break;
    case RecordingStatus::cancelled: pill.label = QStringLiteral("Cancelled"); break;
    }
    return pill;
}

} // namespace kavrin
