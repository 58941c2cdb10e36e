#pragma once
// The palette every screen draws with. Each token has a light and a dark value and
// re-resolves live when the desktop switches appearance.

#include <QColor>
#include <QList>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kavrin {

// "#rrggbb" (either case, "#" optional, surrounding white space ignored) to an opaque
// sRGB colour; anything malformed is mid grey, never an error.
QColor colorFromHex(const QString& hex);

// The least contrast for text (WCAG 2 AA, normal size).
inline constexpr double minimumTextContrast = 4.5;

// WCAG 2 relative luminance of the colour's sRGB value (alpha ignored): 0 black to 1 white.
double relativeLuminance(const QColor& color);
// WCAG 2 contrast ratio of two opaque colours: 1 (equal luminance) to 21 (black on white).
double contrastRatio(const QColor& a, const QColor& b);
// `top`, with its own opacity, painted over the opaque `bottom`.
QColor paintedOver(const QColor& top, const QColor& bottom);
// `color` where it reaches `minimum` contrast with every one of the opaque `backdrops`, else
// the least mix of it toward `ink` that does (so a code keeps as much of its hue as can be
// read); `ink` itself when nothing short of it does.
QColor readableTextColor(const QColor& color, const QList<QColor>& backdrops, const QColor& ink,
                         double minimum = minimumTextContrast);

class KavrinColor : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ isDark NOTIFY appearanceChanged)
    Q_PROPERTY(QColor ink READ ink NOTIFY appearanceChanged)
    Q_PROPERTY(QColor inkSoft READ inkSoft NOTIFY appearanceChanged)
    Q_PROPERTY(QColor inkFaint READ inkFaint NOTIFY appearanceChanged)
    Q_PROPERTY(QColor paper READ paper NOTIFY appearanceChanged)
    Q_PROPERTY(QColor paperRaised READ paperRaised NOTIFY appearanceChanged)
    Q_PROPERTY(QColor paperLine READ paperLine NOTIFY appearanceChanged)
    Q_PROPERTY(QColor accent READ accent NOTIFY appearanceChanged)
    Q_PROPERTY(QColor accentInk READ accentInk NOTIFY appearanceChanged)
    Q_PROPERTY(QColor success READ success NOTIFY appearanceChanged)
    Q_PROPERTY(QColor danger READ danger NOTIFY appearanceChanged)
    Q_PROPERTY(QString serifFamily READ serifFamily CONSTANT)
    Q_PROPERTY(QString sansFamily READ sansFamily CONSTANT)
    Q_PROPERTY(QString monoFamily READ monoFamily CONSTANT)

public:
    explicit KavrinColor(QObject* parent = nullptr);

    bool isDark() const { return m_dark; }
    QColor ink() const;
    QColor inkSoft() const;
    QColor inkFaint() const;
    QColor paper() const;
    QColor paperRaised() const;
    QColor paperLine() const;
    QColor accent() const;
    QColor accentInk() const;
    QColor success() const;
    QColor danger() const;

    static QString serifFamily();
    static QString sansFamily();
    static QString monoFamily();

    Q_INVOKABLE static QColor fromHex(const QString& hex) { return colorFromHex(hex); }
    // The colour with the given opacity, for tints such as "accent at 12 %".
    Q_INVOKABLE static QColor withAlpha(const QColor& color, double alpha);

    // A chip's capsule: its colour at this opacity.
    static constexpr double chipTint = 0.16;
    Q_INVOKABLE static QColor chipFill(const QColor& color) { return withAlpha(color, chipTint); }
    // What a chip of `color` can sit on in the given appearance, its fill painted in: the
    // window, a raised panel, and a selected row (accent at 14 %) on the window.
    static QList<QColor> chipBackdrops(const QColor& color, bool dark);
    // The text (and icon) colour of a chip of `color`: the colour itself, moved toward the
    // appearance's ink as far as its text needs to read on every backdrop. Takes the
    // appearance as an argument so that a QML binding follows it.
    Q_INVOKABLE static QColor chipText(const QColor& color, bool dark);

    // Forces an appearance (used by the screenshot script); nullopt follows the desktop.
    void setForcedDark(std::optional<bool> dark);
    // Reads the desktop appearance again (called on palette / colour-scheme changes).
    void refresh();

    static bool desktopIsDark();

signals:
    void appearanceChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Token {
        const char* light;
        const char* dark;
    };
    static QColor resolve(Token token, bool dark);
    QColor pick(Token token) const { return resolve(token, m_dark); }
    static constexpr Token inkToken{"#1b2a41", "#ece3d0"};
    static constexpr Token paperToken{"#f8f2e4", "#14181f"};
    static constexpr Token paperRaisedToken{"#efe6d2", "#1c212b"};
    static constexpr Token accentToken{"#9c4221", "#e0975f"};

    bool m_dark = false;
    std::optional<bool> m_forced;
};

} // namespace kavrin
