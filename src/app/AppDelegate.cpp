/*
 * Ties the menus, the tray icon and the preferences window to the card controller, the store and
 * the settings. launch() sets all of this up and then picks the first window to show; later
 * commands arrive through menu actions or a forwarded launch and end in the controller or in
 * showPreferences(). The tray icon and the preferences window exist only part of the time, so code
 * that touches them checks first. The main menus must be built before the preferences window,
 * which takes its shortcuts from them.
 */
#include "AppDelegate.h"

#include "CardController.h"
#include "CardPanel.h"
#include "GlobalShortcut.h"
#include "GridContentView.h"
#include "NoteStore.h"
#include "PreferencesView.h"
#include "Settings.h"
#include "SingleInstance.h"
#include "StatusItem.h"
#include "window/WindowSystem.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

Q_LOGGING_CATEGORY(lcApp, "cardwick.app", QtInfoMsg)

namespace {

// GNOME's session, alone or under a distribution's own name ("ubuntu:GNOME"):
// where GNOME's keyboard settings are the ones the user has.
bool isGnomeDesktop() {
    // The variable is a colon-separated list and whole entries are compared: "ubuntu:GNOME"
    // matches through its second entry, "GNOME-Classic" alone does not. Unset, it gives an empty
    // list and the answer is false.
    const QStringList desktops =
        qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts);
    return std::any_of(desktops.begin(), desktops.end(), [](const QString& desktop) {
        return desktop.compare(QLatin1String("GNOME"), Qt::CaseInsensitive) == 0;
    });
}

// The editing commands go to whatever has the keyboard, as a menu's first
// responder would; widgets without the command ignore it.
void sendToFocus(const char* method) {
    QWidget* focus = QApplication::focusWidget();
    if (!focus)
        return;
    // The lookup needs the full signature ("undo()"), the call below only the bare name ("undo").
    // Looking first keeps invokeMethod from warning about a widget that lacks the command.
    const QByteArray signature = QByteArray(method) + "()";
    if (focus->metaObject()->indexOfMethod(signature.constData()) < 0)
        return;
    QMetaObject::invokeMethod(focus, method);
}

QAction* addCommand(QMenu& menu, const QString& title, const QKeySequence& keys) {
    QAction* action = menu.addAction(title);
    action->setShortcut(keys);
    return action;
}

} // namespace

AppDelegate::AppDelegate(NoteStore& store, Settings& settings, CardController& controller,
                         WindowSystem& windowSystem, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_settings(settings)
    , m_controller(controller)
    , m_windowSystem(windowSystem) {
    onQuit = [] { QCoreApplication::quit(); };
}

AppDelegate::~AppDelegate() {
    m_statusItem.reset();
    // The card panel goes with the controller, after the delegate: the
    // actions that it shares with the menus must not outlive them.
    if (CardPanel* panel = m_controller.panel()) {
        const QList<QAction*> shared = panel->actions();
        for (QAction* action : shared)
            panel->removeAction(action);
    }
}

void AppDelegate::launch(const ReopenRequest* summoned) {
    buildMainMenu();
    if (m_settings.showInMenuBar())
        installStatusItem();
    Settings::applyStartAtLogin(m_settings.startAtLogin());
    observeSettings();
    // The icon can come and go with the settings. A change that arrives while there is none is not
    // lost, because installStatusItem() reads the store's current health.
    connect(&m_store, &NoteStore::healthChanged, this, [this] {
        if (m_statusItem)
            m_statusItem->setHealth(m_store.health());
    });
    // A pending welcome note wins over a summons, so a first run started with a summon request
    // still opens the welcome card.
    if (m_store.pendingWelcomeID())
        m_controller.showFreshCard();
    else if (summoned)
        summon(*summoned);
    else
        showPreferences();
}

void AppDelegate::buildMainMenu() {
    m_appMenu = std::make_unique<QMenu>();
    connect(addCommand(*m_appMenu, tr("Preferences\u2026"), QKeySequence(Qt::CTRL | Qt::Key_Comma)),
            &QAction::triggered, this, [this] { menuPreferences(); });
    m_appMenu->addSeparator();
    connect(addCommand(*m_appMenu, tr("Hide Cardwick"), QKeySequence(Qt::CTRL | Qt::Key_H)),
            &QAction::triggered, this, [this] { hideApplication(); });
    m_appMenu->addSeparator();
    connect(addCommand(*m_appMenu, tr("Quit Cardwick"), QKeySequence(Qt::CTRL | Qt::Key_Q)),
            &QAction::triggered, this, [this] { menuQuit(); });

    m_editMenu = std::make_unique<QMenu>(tr("Edit"));
    // A row without a method stands for a separator.
    struct Edit {
        QString title;
        QKeySequence keys;
        const char* method;
    };
    const Edit edits[] = {
        {tr("Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z), "undo"},
        {tr("Redo"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), "redo"},
        {{}, {}, nullptr},
        {tr("Cut"), QKeySequence(Qt::CTRL | Qt::Key_X), "cut"},
        {tr("Copy"), QKeySequence(Qt::CTRL | Qt::Key_C), "copy"},
        {tr("Paste"), QKeySequence(Qt::CTRL | Qt::Key_V), "paste"},
        {{}, {}, nullptr},
        {tr("Select All"), QKeySequence(Qt::CTRL | Qt::Key_A), "selectAll"},
    };
    for (const Edit& edit : edits) {
        if (!edit.method) {
            m_editMenu->addSeparator();
            continue;
        }
        // Copied out of the row because the table is gone when the action fires; the string
        // literal it points to lives as long as the program.
        const char* method = edit.method;
        connect(addCommand(*m_editMenu, edit.title, edit.keys), &QAction::triggered, this,
                [method] { sendToFocus(method); });
    }
    // Only the card panel gets the shortcuts here. The preferences window does not exist yet and
    // takes them when it is made.
    addMainMenuTo(m_controller.panel());
}

// The actions are shared, not copied: each stays in its menu and is also attached to the window.
// By default a shortcut works only in windows its action is attached to, so any new window that
// should obey these keys has to be passed through here. A null window is ignored.
void AppDelegate::addMainMenuTo(QWidget* window) {
    if (!window)
        return;
    for (QMenu* menu : {m_appMenu.get(), m_editMenu.get()}) {
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator())
                window->addAction(action);
        }
    }
}

void AppDelegate::installStatusItem() {
    m_statusItem = std::make_unique<StatusItem>(&m_windowSystem);
    // Set before the first rebuildMenu(), so that the menu can be filled from the start. The
    // guarded pointer turns a late call into a no-op once the delegate is gone.
    m_statusItem->onRebuildMenu = [self = QPointer(this)](QMenu& menu) {
        if (self)
            self->rebuildStatusMenu(menu);
    };
    m_statusItem->setHealth(m_store.health());
    m_statusItem->rebuildMenu();
}

void AppDelegate::removeStatusItem() {
    m_statusItem.reset();
}

void AppDelegate::rebuildStatusMenu(QMenu& menu) {
    QAction* summon = menu.addAction(tr("New Card"));
    // Shown, not bound: the global shortcut does the summoning itself.
    if (GlobalShortcut* shortcut = m_controller.summonShortcut())
        summon->setShortcut(shortcut->keySequence());
    summon->setShortcutContext(Qt::WidgetShortcut);
    connect(summon, &QAction::triggered, this, [this] { menuSummon(); });
    connect(menu.addAction(tr("Show All Cards")), &QAction::triggered, this,
            [this] { menuGrid(); });
    QAction* pin = menu.addAction(tr("Pin Active Card"));
    pin->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K));
    pin->setShortcutContext(Qt::WidgetShortcut);
    connect(pin, &QAction::triggered, this, [this] { menuPin(); });
    menu.addSeparator();
    QAction* preferences = menu.addAction(tr("Preferences\u2026"));
    // Ctrl+comma already belongs to an action of the main menu. The widget context set next keeps
    // this entry from competing for it in the program's windows, where two matching shortcuts
    // would be ambiguous and trigger neither action. The same goes for Quit below.
    preferences->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    preferences->setShortcutContext(Qt::WidgetShortcut);
    connect(preferences, &QAction::triggered, this, [this] { menuPreferences(); });
    QAction* updates = menu.addAction(tr("Check for Updates\u2026"));
    // Read while the menu is being filled, so a handler set afterwards shows at the next rebuild.
    updates->setEnabled(bool(onCheckForUpdates));
    connect(updates, &QAction::triggered, this, [this] { menuCheckForUpdates(); });
    menu.addSeparator();
    QAction* quit = menu.addAction(tr("Quit Cardwick"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::WidgetShortcut);
    connect(quit, &QAction::triggered, this, [this] { menuQuit(); });
}

void AppDelegate::observeSettings() {
    // Each change takes effect first and is then saved at once, so no separate save at exit is
    // needed for these two settings.
    connect(&m_settings, &Settings::showInMenuBarChanged, this, [this](bool on) {
        if (on)
            installStatusItem();
        else
            removeStatusItem();
        m_settings.save();
    });
    connect(&m_settings, &Settings::startAtLoginChanged, this, [this](bool on) {
        Settings::applyStartAtLogin(on);
        m_settings.save();
    });
    // A recorded shortcut shows on "New Card" at once, even in a menu a
    // panel has already fetched.
    if (GlobalShortcut* shortcut = m_controller.summonShortcut()) {
        connect(shortcut, &GlobalShortcut::combinationChanged, this, [this] {
            if (m_statusItem)
                m_statusItem->rebuildMenu();
        });
    }
}

void AppDelegate::reopen(const ReopenRequest& request) {
    // The launch is the user's action.
    const UserAction action =
        m_windowSystem.launchAction({request.x11Timestamp(), request.activationToken});
    m_windowSystem.completeStartup(request.startupId);
    showPreferences(action);
}

void AppDelegate::summon(const ReopenRequest& request) {
    const UserAction action =
        m_windowSystem.launchAction({request.x11Timestamp(), request.activationToken});
    m_windowSystem.completeStartup(request.startupId);
    m_controller.toggleSummon(action);
}

// For callers with no user action to pass on, such as launch().
void AppDelegate::showPreferences() {
    showPreferences(UserAction{});
}

void AppDelegate::showPreferences(const UserAction& action) {
    // Built once and then kept: closing the window only hides it, so it opens again where the user
    // left it. Without a summon shortcut nothing is created, and the next call tries again.
    if (!m_preferencesWindow) {
        GlobalShortcut* summon = m_controller.summonShortcut();
        if (!summon) {
            qCWarning(lcApp, "no summon shortcut to show in the preferences");
            return;
        }
        // Above the card, which floats over everything else.
        m_preferencesWindow = std::make_unique<QWidget>(
            nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::WindowMinimizeButtonHint | Qt::WindowStaysOnTopHint);
        m_preferencesWindow->setWindowTitle(tr("Cardwick Preferences"));
        m_preferencesWindow->setObjectName(QStringLiteral("preferencesWindow"));
        auto* layout = new QVBoxLayout(m_preferencesWindow.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // Ties the window to its content's size hint, so the user cannot resize it.
        layout->setSizeConstraint(QLayout::SetFixedSize);
        // The window owns the view as its child, which is why the member is a plain pointer: it is
        // valid as long as the window is.
        m_preferencesView = new PreferencesView(m_settings, *summon, m_preferencesWindow.get());
        layout->addWidget(m_preferencesView);
        QPointer self(this);
        m_preferencesView->onRestoreWelcome = [self] {
            if (!self)
                return;
            self->m_store.restoreWelcomeNote();
            // A grid on screen is handed the notes again so that the restored one appears; in the
            // other mode nothing needs refreshing here.
            if (self->m_controller.mode() == CardMode::grid)
                self->m_controller.grid()->reload(self->m_store.notes(),
                                                  self->m_controller.activeNoteID());
        };
        m_preferencesView->onCheckForUpdates = [self] {
            if (self)
                self->menuCheckForUpdates();
        };
        m_preferencesView->setOffersGnomeShortcut(isGnomeDesktop());
        addMainMenuTo(m_preferencesWindow.get());
        // The size must be settled before centring. On a 1920 by 1080 area at the origin, a 400 by
        // 300 frame then lands at (760, 390).
        m_preferencesWindow->adjustSize();
        // The window opens on the screen with the pointer, or on the primary one if the pointer is
        // on none. With no screen at all, placement is left to the system.
        QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (screen) {
            QRect frame = m_preferencesWindow->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            m_preferencesWindow->move(frame.topLeft());
        }
    }
    // The updater may have been wired in since the window was made.
    m_preferencesView->checkForUpdatesButton()->setEnabled(bool(onCheckForUpdates));
    QWidget* window = m_preferencesWindow.get();
    // A plain show() would leave a minimized window minimized.
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    // Comes after showing, because a window that has never been shown may have no windowHandle()
    // yet.
    m_windowSystem.activate(window->windowHandle(), action);
}

void AppDelegate::hideApplication() {
    m_controller.hide();
    if (m_preferencesWindow)
        m_preferencesWindow->hide();
}

void AppDelegate::menuSummon() {
    // A menu command has no launch request behind it, so no timestamp or token is passed.
    m_controller.toggleSummon(m_windowSystem.launchAction({}));
}

void AppDelegate::menuGrid() {
    CardPanel* panel = m_controller.panel();
    // Toggled only when the panel is hidden or on its way out, so a card already on screen is left
    // alone. The mode is read afterwards because summoning may change it; a panel already in grid
    // mode needs nothing more.
    if (!panel->isVisible() || m_controller.isDismissing())
        m_controller.toggleSummon(m_windowSystem.launchAction({}));
    if (m_controller.mode() == CardMode::card)
        m_controller.enterGridMode();
}

void AppDelegate::menuPin() {
    // A hidden panel holds no card.
    if (!m_controller.panel()->isVisible() || m_controller.isDismissing())
        return;
    m_controller.togglePinOnActive();
}

void AppDelegate::menuPreferences() {
    showPreferences(m_windowSystem.launchAction({}));
}

void AppDelegate::menuQuit() {
    if (onQuit)
        onQuit();
}

void AppDelegate::menuCheckForUpdates() {
    // Looked up at each click, from the tray or the preferences, so a handler set later is used
    // without reconnecting anything.
    if (onCheckForUpdates)
        onCheckForUpdates();
}
