#pragma once
// Names shown for records an export refers to but cannot find.

#include <QString>

namespace kavrin {

inline const QString unknownRecordingName = QStringLiteral("Unknown Recording");

} // namespace kavrin
