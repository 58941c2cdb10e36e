/*
 * Renders the project's SVG icons for QML. requestImage splits the id into a name and a query,
 * svgFor loads the named resource and recolours it, and the result is drawn onto a transparent
 * image. A name that fails the pattern, or a missing resource, gives a blank image of the target
 * size.
 */
#include "IconProvider.h"

#include <QFile>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QUrlQuery>

namespace kavrin {

IconProvider::IconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QByteArray IconProvider::svgFor(const QString& name, const QString& colorHex)
{
    // Icon names are ours (symbol-style names such as "lock.shield"); nothing else is read.
    static const QRegularExpression allowed(QStringLiteral("^[a-z0-9.]+$"));
    if (!allowed.match(name).hasMatch())
        return {};
    QFile file(QStringLiteral(":/kavrin/icons/%1.svg").arg(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray svg = file.readAll();
    // QML hands colours as "#rrggbb" or "#aarrggbb".
    static const QRegularExpression colour(QStringLiteral("^#([0-9a-fA-F]{2})?([0-9a-fA-F]{6})$"));
    const QRegularExpressionMatch m = colour.match(colorHex);
    // Any other colour text gives grey, with no opacity added.
    const QByteArray rgb = m.hasMatch() ? ("#" + m.captured(2)).toLatin1() : QByteArray("#808080");
    svg.replace("currentColor", rgb);
    if (m.hasMatch() && !m.captured(1).isEmpty()) {
        // The leading pair is the alpha: "#80ff0000" fills with "#ff0000" at opacity 128/255,
        // about 0.5.
        const double alpha = m.captured(1).toInt(nullptr, 16) / 255.0;
        svg.replace("<svg ", QStringLiteral("<svg opacity=\"%1\" ").arg(alpha).toLatin1());
    }
    return svg;
}

QImage IconProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    // An id without "?" is all name, and its missing colour falls back to grey.
    const int q = id.indexOf(QLatin1Char('?'));
    const QString name = q < 0 ? id : id.left(q);
    const QUrlQuery query(q < 0 ? QString() : id.mid(q + 1));
    const QByteArray svg = svgFor(name, query.queryItemValue(QStringLiteral("color")));
    // An invalid or empty requested size gives 24×24.
    const QSize target = requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(24, 24);
    QImage image(target, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (!svg.isEmpty()) {
        QSvgRenderer renderer(svg);
        QPainter painter(&image);
        renderer.render(&painter);
    }
    if (size)
        *size = target;
    return image;
}

} // namespace kavrin
