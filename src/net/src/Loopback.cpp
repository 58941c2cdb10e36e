/*
 * Accepts as loopback only the name localhost, in any case, or an unscoped loopback address
 * literal.
 */
#include <kavrin/net/Loopback.h>

#include <QHostAddress>

namespace kavrin {

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.scopeId().isEmpty() && address.isLoopback();
}

} // namespace kavrin
