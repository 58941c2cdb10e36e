#pragma once
// The palette every screen draws with. Each token has a light and a dark value and
// re-resolves live when the desktop switches appearance.

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kavrin {

// "#rrggbb" (either case, "#" optional, surrounding white space ignored) to an opaque
// sRGB colour; anything malformed is mid grey, never an error.
QColor colorFromHex(const QString& hex);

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
    QColor pick(const char* light, const char* dark) const;

    bool m_dark = false;
    std::optional<bool> m_forced;
};

} // namespace kavrin
