#pragma once
// Serves the project's own line icons to QML as "image://icon/<name>?color=<hex>",
// drawn from the SVG in resources with the requested colour, at the requested size.

#include <QQuickImageProvider>

namespace kavrin {

class IconProvider : public QQuickImageProvider {
public:
    IconProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    // The SVG text of an icon with its colour applied; empty when there is no such icon.
    static QByteArray svgFor(const QString& name, const QString& colorHex);
};

} // namespace kavrin
