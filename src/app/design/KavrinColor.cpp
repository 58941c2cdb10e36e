#include "KavrinColor.h"

#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QStyleHints>

#include <algorithm>

namespace kavrin {

QColor colorFromHex(const QString& hex)
{
    QString text = hex.trimmed();
    if (text.startsWith(QLatin1Char('#')))
        text.remove(0, 1);
    bool ok = false;
    const uint value = text.size() == 6 ? text.toUInt(&ok, 16) : 0;
    // toUInt accepts a leading sign or "0x"; six plain hex digits only.
    const bool plainHex = ok && std::all_of(text.cbegin(), text.cend(), [](QChar c) {
                              return c.isDigit() || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'));
                          });
    if (!plainHex)
        return QColor::fromRgbF(0.5f, 0.5f, 0.5f, 1.0f);
    return QColor((value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
}

KavrinColor::KavrinColor(QObject* parent) : QObject(parent)
{
    m_dark = desktopIsDark();
    if (qApp)
        qApp->installEventFilter(this);
}

bool KavrinColor::desktopIsDark()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    if (auto* hints = QGuiApplication::styleHints(); hints && hints->colorScheme() != Qt::ColorScheme::Unknown)
        return hints->colorScheme() == Qt::ColorScheme::Dark;
#endif
    // Qt 6.4 has no colour-scheme hint: the desktop theme's window colour tells.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    return QGuiApplication::palette().color(QPalette::Window).lightnessF() < 0.5;
}

void KavrinColor::refresh()
{
    const bool dark = m_forced.value_or(desktopIsDark());
    if (dark != m_dark) {
        m_dark = dark;
        emit appearanceChanged();
    }
}

void KavrinColor::setForcedDark(std::optional<bool> dark)
{
    m_forced = dark;
    refresh();
}

bool KavrinColor::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == qApp && (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ThemeChange))
        refresh();
    return QObject::eventFilter(watched, event);
}

QColor KavrinColor::pick(const char* light, const char* dark) const
{
    return colorFromHex(QLatin1String(m_dark ? dark : light));
}

QColor KavrinColor::withAlpha(const QColor& color, double alpha)
{
    QColor c = color;
    c.setAlphaF(float(c.alphaF() * alpha));
    return c;
}

QColor KavrinColor::ink() const { return pick("#1b2a41", "#ece3d0"); }
QColor KavrinColor::inkSoft() const { return pick("#4c5a72", "#b9ad95"); }
QColor KavrinColor::inkFaint() const { return pick("#7c879c", "#8a8067"); }
QColor KavrinColor::paper() const { return pick("#f8f2e4", "#14181f"); }
QColor KavrinColor::paperRaised() const { return pick("#efe6d2", "#1c212b"); }
QColor KavrinColor::paperLine() const { return withAlpha(pick("#1b2a41", "#ece3d0"), 0.16); }
QColor KavrinColor::accent() const { return pick("#9c4221", "#e0975f"); }
QColor KavrinColor::accentInk() const { return pick("#fff8ee", "#1b120a"); }
QColor KavrinColor::success() const { return pick("#3f6b4f", "#7fae8e"); }
QColor KavrinColor::danger() const { return pick("#a13b3b", "#d17a7a"); }

QString KavrinColor::serifFamily() { return QStringLiteral("Noto Serif"); }
QString KavrinColor::sansFamily() { return QStringLiteral("Inter"); }
QString KavrinColor::monoFamily() { return QFontDatabase::systemFont(QFontDatabase::FixedFont).family(); }

} // namespace kavrin
