/*
 * Colour helpers and the application's palette. The free functions parse hex, compute luminance
 * and contrast, composite a translucent colour over another, and step a text colour toward ink
 * until it reads against every backdrop. KavrinColor picks the light or dark value of each token,
 * tracks whether the desktop is dark through an application event filter, and lets that choice be
 * forced; refresh emits appearanceChanged only when the answer changes. Chip text is found by
 * testing the chip colour against its fill painted over each surface it can sit on.
 */
#include "KavrinColor.h"

#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QStyleHints>

#include <algorithm>
#include <cmath>

namespace kavrin {

QColor colorFromHex(const QString& hex)
{
    QString text = hex.trimmed();
    if (text.startsWith(QLatin1Char('#')))
        text.remove(0, 1);
    bool ok = false;
    // Only exactly six characters are parsed; "#fff" gives the grey fallback.
    const uint value = text.size() == 6 ? text.toUInt(&ok, 16) : 0;
    // toUInt accepts a leading sign or "0x"; six plain hex digits only.
    const bool plainHex = ok && std::all_of(text.cbegin(), text.cend(), [](QChar c) {
                              return c.isDigit() || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'));
                          });
    if (!plainHex)
        return QColor::fromRgbF(0.5f, 0.5f, 0.5f, 1.0f);
    // "#ff8000" splits into 255, 128 and 0.
    return QColor((value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
}

double relativeLuminance(const QColor& color)
{
    const auto linear = [](int channel) {
        const double c = channel / 255.0;
        // Undoes the sRGB curve so that the weights below apply to linear light.
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const QRgb rgb = color.rgb();
    return 0.2126 * linear(qRed(rgb)) + 0.7152 * linear(qGreen(rgb)) + 0.0722 * linear(qBlue(rgb));
}

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // The added 0.05 keeps the ratio finite: black on white gives (1 + 0.05) / (0 + 0.05) = 21,
    // and equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor paintedOver(const QColor& top, const QColor& bottom)
{
    const double alpha = top.alphaF();
    // The top's alpha is used and the bottom's ignored, so the result is opaque; red 200 at alpha
    // 0.5 over red 100 gives 150.
    const auto channel = [alpha](int t, int b) { return int(std::lround(t * alpha + b * (1 - alpha))); };
    const QRgb t = top.rgb();
    const QRgb b = bottom.rgb();
    return QColor(channel(qRed(t), qRed(b)), channel(qGreen(t), qGreen(b)), channel(qBlue(t), qBlue(b)));
}

QColor readableTextColor(const QColor& color, const QList<QColor>& backdrops, const QColor& ink, double minimum)
{
    const QRgb from = color.rgb();
    const QRgb to = ink.rgb();
    // Steps fine enough that the text ends just past the minimum, not far into the ink.
    constexpr int steps = 64;
    for (int step = 0; step < steps; ++step) {
        // t runs from 0 to 63/64 and never reaches the ink itself, which is the fallback below.
        const double t = double(step) / steps;
        const auto channel = [t](int f, int i) { return int(std::lround(f + (i - f) * t)); };
        const QColor mixed(channel(qRed(from), qRed(to)), channel(qGreen(from), qGreen(to)), channel(qBlue(from), qBlue(to)));
        // With no backdrops the first step passes, so the colour comes back opaque but otherwise
        // unchanged.
        if (std::all_of(backdrops.cbegin(), backdrops.cend(),
                        [&](const QColor& backdrop) { return contrastRatio(mixed, backdrop) >= minimum; }))
            return mixed;
    }
    return QColor(to);
}

KavrinColor::KavrinColor(QObject* parent) : QObject(parent)
{
    m_dark = desktopIsDark();
    // The filter sees palette and theme changes sent to the application; without an application no
    // later change is picked up.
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
    // A window colour below half lightness counts as dark.
    return QGuiApplication::palette().color(QPalette::Window).lightnessF() < 0.5;
}

void KavrinColor::refresh()
{
    // A forced value wins; an empty optional returns to following the desktop.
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
    // The event is always passed on.
    return QObject::eventFilter(watched, event);
}

QColor KavrinColor::resolve(Token token, bool dark) { return colorFromHex(QLatin1String(dark ? token.dark : token.light)); }

QList<QColor> KavrinColor::chipBackdrops(const QColor& color, bool dark)
{
    const QColor paper = resolve(paperToken, dark);
    const QColor fill = chipFill(color);
    // Three backdrops: the fill over paper, over raised paper, and over paper tinted with the
    // accent at 0.14 alpha.
    return {paintedOver(fill, paper), paintedOver(fill, resolve(paperRaisedToken, dark)),
            paintedOver(fill, paintedOver(withAlpha(resolve(accentToken, dark), 0.14), paper))};
}

QColor KavrinColor::chipText(const QColor& color, bool dark)
{
    return readableTextColor(color, chipBackdrops(color, dark), resolve(inkToken, dark));
}

QColor KavrinColor::withAlpha(const QColor& color, double alpha)
{
    QColor c = color;
    // Scales the existing alpha: a colour already at 0.5, given 0.16, ends at 0.08.
    c.setAlphaF(float(c.alphaF() * alpha));
    return c;
}

QColor KavrinColor::ink() const { return pick(inkToken); }
QColor KavrinColor::inkSoft() const { return pick({"#4c5a72", "#b9ad95"}); }
QColor KavrinColor::inkFaint() const { return pick({"#7c879c", "#8a8067"}); }
QColor KavrinColor::paper() const { return pick(paperToken); }
QColor KavrinColor::paperRaised() const { return pick(paperRaisedToken); }
// Ink at 0.16 of its own alpha, so the line takes its shade from whatever lies beneath.
QColor KavrinColor::paperLine() const { return withAlpha(pick(inkToken), 0.16); }
QColor KavrinColor::accent() const { return pick(accentToken); }
QColor KavrinColor::accentInk() const { return pick({"#fff8ee", "#1b120a"}); }
QColor KavrinColor::success() const { return pick({"#3f6b4f", "#7fae8e"}); }
QColor KavrinColor::danger() const { return pick({"#a13b3b", "#d17a7a"}); }

QString KavrinColor::serifFamily() { return QStringLiteral("Noto Serif"); }
QString KavrinColor::sansFamily() { return QStringLiteral("Inter"); }
QString KavrinColor::monoFamily() { return QFontDatabase::systemFont(QFontDatabase::FixedFont).family(); }

} // namespace kavrin
