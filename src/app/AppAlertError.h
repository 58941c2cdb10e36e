#pragma once
// An error message ready for an alert. Each value has a fresh id, so the same text failing
// twice is two alerts.

#include <QMetaType>
#include <QString>
#include <QUuid>

#include <exception>

namespace kavrin {

struct AppAlertError {
    QUuid id;
    QString message;

    static AppAlertError make(const QString& message) { return {QUuid::createUuid(), message}; }
    bool operator==(const AppAlertError&) const = default;
};

// The user-facing description of the exception being handled (errorDescription of the model
// library for anything derived from std::exception).
QString currentExceptionDescription(std::exception_ptr error);

} // namespace kavrin
