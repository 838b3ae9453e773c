#pragma once

#include <QObject>

#include <optional>

enum class Appearance { Light, Dark };

// The desktop's light or dark preference, followed live. Views ask
// `current()` when they paint and repaint on `changed`.
class AppearanceMonitor final : public QObject {
    Q_OBJECT
public:
    static AppearanceMonitor& instance();

    Appearance current() const;

    // Pins the appearance regardless of the desktop (renderings, tests).
    void setOverride(std::optional<Appearance> appearance);

Q_SIGNALS:
    void changed(Appearance appearance);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AppearanceMonitor();
    Q_DISABLE_COPY_MOVE(AppearanceMonitor)

    Appearance fromPalette() const;
    void reevaluate();

    std::optional<Appearance> m_override;
    std::optional<Appearance> m_desktop; // from the desktop's own setting, when it has one
    Appearance m_current = Appearance::Light;
};
