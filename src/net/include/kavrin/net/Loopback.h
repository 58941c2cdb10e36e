#pragma once
// Which addresses are this computer's own, for requests that must not leave it.

#include <QString>

namespace kavrin {

// Whether `host` (a URL's host: a name or an address without brackets) is this computer's
// loopback interface: "localhost" or an address in 127.0.0.0/8 or ::1.
bool isLoopbackHost(const QString& host);

} // namespace kavrin
