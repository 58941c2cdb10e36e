#pragma once
// What the processing pane shows for a recording without a transcript to show: its progress
// while a run is active, else what happened and the action that (re)starts it. A plain value
// so the rules can be checked without drawing.

#include "StatusPill.h"

#include <kavrin/model/Records.h>

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kavrin {

struct ProcessingPane {
    Q_GADGET
    QML_VALUE_TYPE(processingPane)
    Q_PROPERTY(QString recordingId MEMBER recordingId)
    Q_PROPERTY(QString displayName MEMBER displayName)
    Q_PROPERTY(QString mode MEMBER mode)
    Q_PROPERTY(QString icon MEMBER icon)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString message MEMBER message)
    Q_PROPERTY(QString actionTitle MEMBER actionTitle)
    Q_PROPERTY(bool offersSpeechModels MEMBER offersSpeechModels)
    Q_PROPERTY(QString text MEMBER text)
    Q_PROPERTY(QString detail MEMBER detail)
    Q_PROPERTY(bool hasFraction MEMBER hasFraction)
    Q_PROPERTY(double fraction MEMBER fraction)

public:
    QString recordingId;
    QString displayName;
    // "progress" while a run is active, "empty" for the state and action otherwise; empty
    // text when no recording is selected.
    QString mode;
    // Mode "empty".
    QString icon;
    QString title;
    QString message;
    QString actionTitle;
    // A run that failed for want of a speech model offers the Speech Models panel.
    bool offersSpeechModels = false;
    // Mode "progress".
    QString text;
    QString detail;
    bool hasFraction = false;
    double fraction = 0;

    bool operator==(const ProcessingPane&) const = default;
};

// The pane for a recording: its live status first, else its stored one. A failed run is
// explained by the speech model failure of this launch (modelFailure), else by a model
// missing now (missingModel, its name; empty when none is).
ProcessingPane processingPane(const Recording& recording, const std::optional<StatusOverride>& override,
                              const std::optional<QString>& modelFailure, const QString& missingModel);

} // namespace kavrin
