#pragma once

#include <QString>

namespace kavrin {

// A code's name as it is stored: one line, so that no list, heading or export it lands in
// breaks. Trimmed, and each inner run of white space holding a line break, tab or other
// separator becomes one space; spaces typed between words stay as typed.
QString oneLineCodeName(const QString& name);

} // namespace kavrin
