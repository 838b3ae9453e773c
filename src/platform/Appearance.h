#pragma once

#include <QObject>

#include <optional>

class QDBusVariant;
class QVariant;

enum class Appearance { Light, Dark };

// The desktop's light or dark preference, followed live. Views ask
// `current()` when they paint and repaint on `changed`.
//
// The desktop portal's "org.freedesktop.appearance" "color-scheme" setting
// decides when a portal answers with a preference; otherwise the lightness of
// the application palette's window colour does.
class AppearanceMonitor final : public QObject {
    Q_OBJECT
public:
    static AppearanceMonitor& instance();

    Appearance current() const;

    // Pins the appearance regardless of the desktop (renderings, tests).
    void setOverride(std::optional<Appearance> appearance);

    // The portal's color-scheme value (1 dark, 2 light, 0 or anything else no
    // preference), unwrapped from however many variants carry it.
    static std::optional<Appearance> fromPortalValue(const QVariant& value);

Q_SIGNALS:
    void changed(Appearance appearance);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private Q_SLOTS:
    // QtDBus in Qt 6.4 connects bus signals by slot name only.
    void portalSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value);

private:
    AppearanceMonitor();
    Q_DISABLE_COPY_MOVE(AppearanceMonitor)

    Appearance fromPalette() const;
    void reevaluate();
    void watchPortal();

    std::optional<Appearance> m_override;
    std::optional<Appearance> m_desktop; // from the desktop's own setting, when it has one
    Appearance m_current = Appearance::Light;
};
