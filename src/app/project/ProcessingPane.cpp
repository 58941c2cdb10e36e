/*
 * Builds the value the processing pane draws for one selected recording. The choice is made in a
 * fixed order: a live progress override, then any other override (an interrupted run), then the
 * recording's stored status. A failed status is further split by what explains it. Each branch
 * starts from a pane that already carries the recording's id and name, and fills in the
 * empty-state fields through a single helper.
 */
#include "ProcessingPane.h"

namespace kavrin {

namespace {

// The pane is taken by value, so the id and name already set by the caller carry through into the
// returned copy.
ProcessingPane emptyPane(ProcessingPane pane, const char* icon, const QString& title, const QString& message,
                         const char* actionTitle)
{
    pane.mode = QStringLiteral("empty");
    // The icon and action title come as C string literals and are wrapped as Latin-1.
    pane.icon = QLatin1String(icon);
    pane.title = title;
    pane.message = message;
    pane.actionTitle = QLatin1String(actionTitle);
    return pane;
}

} // namespace

ProcessingPane processingPane(const Recording& recording, const std::optional<StatusOverride>& override,
                              const std::optional<QString>& modelFailure, const QString& missingModel)
{
    ProcessingPane pane;
    const QString name = recording.displayName;
    // The id is written without braces, in the same form the view model's QML entry points parse
    // back.
    pane.recordingId = recording.id.toString(QUuid::WithoutBraces);
    pane.displayName = name;
    // A progress override returns at once, so the stored status is ignored while a run is active.
    if (override && override->kind == StatusOverride::Kind::progress) {
        pane.mode = QStringLiteral("progress");
        pane.text = override->text;
        pane.detail = override->detail.value_or(QString());
        // With no fraction, hasFraction is false and fraction is 0, which lets the view tell an
        // unknown amount apart from a true zero.
        pane.hasFraction = override->fraction.has_value();
        pane.fraction = override->fraction.value_or(0.0);
        return pane;
    }
    // Any override that is not progress is shown as an interruption; in the view model, orphaned
    // runs are the only other source of an override.
    if (override) {
        return emptyPane(pane, "exclamationmark.triangle", QStringLiteral("Interrupted"),
                         name
                             + QStringLiteral(" didn't finish last time — Kavrin quit or crashed mid-run. Nothing was "
                                              "lost; retry to start again from the top."),
                         "Retry Transcription");
    }
    switch (recording.status) {
    case RecordingStatus::failed:
        // A failure reason kept from this launch wins over a model that is missing now, because it
        // is the actual cause of the failure.
        if (modelFailure) {
            pane = emptyPane(pane, "xmark.octagon", QStringLiteral("Transcription Failed"),
                             name + QStringLiteral(" couldn't be transcribed. ") + *modelFailure, "Retry Transcription");
            // Only the two model-related failures set offersSpeechModels; the generic failure
            // below leaves it false.
            pane.offersSpeechModels = true;
        } else if (!missingModel.isEmpty()) {
            // A failure of an earlier launch: its reason is gone, but a missing model explains it.
            pane = emptyPane(pane, "xmark.octagon", QStringLiteral("Transcription Failed"),
                             name
                                 + QStringLiteral(" couldn't be transcribed. The %1 isn't on this computer yet: connect "
                                                  "to the internet and retry, or add the model file in Speech Models.")
                                       .arg(missingModel),
                             "Retry Transcription");
            pane.offersSpeechModels = true;
        } else {
            pane = emptyPane(
                pane, "xmark.octagon", QStringLiteral("Transcription Failed"),
                name + QStringLiteral(" couldn't be transcribed. Retry, or check the audio file if it keeps failing."),
                "Retry Transcription");
        }
        return pane;
    // A cancelled run offers Retry, just like a failure, but gives no reason.
    case RecordingStatus::cancelled:
        return emptyPane(pane, "slash.circle", QStringLiteral("Transcription Cancelled"),
                         name + QStringLiteral("'s transcription was cancelled."), "Retry Transcription");
    // Every other stored status falls here and gets "Start Transcription" rather than Retry.
    default:
        return emptyPane(pane, "hourglass", QStringLiteral("Not Transcribed Yet"),
                         name + QStringLiteral(" hasn't been transcribed yet."), "Start Transcription");
    }
}

} // namespace kavrin
