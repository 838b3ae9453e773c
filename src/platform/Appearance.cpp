#include "Appearance.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

AppearanceMonitor& AppearanceMonitor::instance() {
    static AppearanceMonitor* monitor = new AppearanceMonitor; // lives as long as the process
    return *monitor;
}

AppearanceMonitor::AppearanceMonitor() {
    if (qGuiApp)
        qGuiApp->installEventFilter(this);
    m_current = fromPalette();
}

Appearance AppearanceMonitor::current() const {
    return m_current;
}

void AppearanceMonitor::setOverride(std::optional<Appearance> appearance) {
    m_override = appearance;
    reevaluate();
}

Appearance AppearanceMonitor::fromPalette() const {
    if (!qGuiApp)
        return Appearance::Light;
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    return window.lightnessF() < 0.5 ? Appearance::Dark : Appearance::Light;
}

void AppearanceMonitor::reevaluate() {
    const Appearance next = m_override ? *m_override : m_desktop ? *m_desktop : fromPalette();
    if (next == m_current)
        return;
    m_current = next;
    Q_EMIT changed(next);
}

bool AppearanceMonitor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qGuiApp && event->type() == QEvent::ApplicationPaletteChange)
        reevaluate();
    return QObject::eventFilter(watched, event);
}
