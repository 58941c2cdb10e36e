#pragma once
// The program's two timecode formats. Every screen and export that shows a time inside a
// recording goes through these, so the editor, the code browser and the exported files agree.

#include <QChar>
#include <QString>

namespace kavrin {

// "mm:ss" below one hour, "h:mm:ss" from one hour on (hours unpadded, unbounded).
// Whole seconds are truncated, never rounded: 59.9 s is "00:59".
QString shortTimecode(double seconds);

// "hh:mm:ss" + separator + "mmm", milliseconds rounded half away from zero; hours are at
// least two digits and unbounded. The separator is ',' for SubRip and '.' for WebVTT.
QString timecode(double seconds, QChar millisecondSeparator);

// Appending forms for formatters that build large texts in one buffer.
void appendShortTimecode(QString& out, double seconds);
void appendTimecode(QString& out, double seconds, QChar millisecondSeparator);

} // namespace kavrin
