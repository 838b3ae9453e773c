#pragma once

#include "Clock.h"
#include "DictationSource.h"
#include "Note.h"
#include "RootContainer.h"
#include "window/WindowSystem.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class CardContentView;
class CardPanel;
class GlobalShortcut;
class GridContentView;
class KeyMonitor;
class NoteStore;
class OpacityFader;
class QAbstractAnimation;
class QWidget;
class ToastView;
class UserDefaults;

// The one object every card command goes through. It owns the card window and
// everything in it, decides which note is on the card and when the card's text
// goes into the store.
class CardController final : public QObject {
    Q_OBJECT
public:
    // The store, the user defaults and the window system outlive the
    // controller. The summon shortcut is registered here; without one (tests)
    // nothing is.
    CardController(NoteStore& store, UserDefaults& defaults, WindowSystem& windowSystem,
                   std::unique_ptr<DictationSource> dictation,
                   std::unique_ptr<GlobalShortcut> summon = nullptr, Clock clock = systemNow,
                   QObject* parent = nullptr);
    ~CardController() override;

    // Writes and tidies the current note, then shows the pending welcome note
    // or a blank card.
    void showFreshCard(const UserAction& action = {});
    // The summon shortcut: shows, focuses, keeps or leaves the grid. The
    // action is the key press (or launch) that asked, so the window manager
    // lets the card take the keyboard.
    void toggleSummon(const UserAction& action = {});
    void togglePinOnActive();
    void commitAndDismiss();
    void discardAndDismiss();
    // Hides the card as it is, with its text written ("Hide Cardwick").
    void hide();
    // The text view's hook after every user edit.
    void textDidChange();

    void enterGridMode();
    void exitGridMode(std::optional<NoteID> focusing, bool newCard);

    CardMode mode() const { return m_mode; }
    std::optional<NoteID> activeNoteID() const { return m_activeNoteID; }
    bool activeNoteIsNew() const { return m_activeNoteIsNew; }
    bool isDictating() const { return m_altHeld; }
    // True from a keep or discard with a message until the panel is hidden.
    bool isDismissing() const;

    NoteStore& store() const { return m_store; }
    GlobalShortcut* summonShortcut() const { return m_summon.get(); }
    // Whether the summon shortcut is held: false after a conflict or on a
    // session where no backend works.
    bool isSummonRegistered() const { return m_summonRegistered; }
    CardPanel* panel() const { return m_panel.get(); }
    CardContentView* content() const { return m_content; }
    GridContentView* grid() const { return m_grid; }
    ToastView* toast() const { return m_toast; }
    RootContainer* root() const { return m_root; }

    // Ctrl+Q on the card, until the program has menus.
    std::function<void()> onQuitRequested;

    // The key monitor's Alt state and the engine's partial results; public
    // for the monitor and the engine, which hold the controller weakly.
    void handleAltState(bool down);
    void applyLivePartial(const QString& partial);

    static bool isBlank(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Q_DISABLE_COPY_MOVE(CardController)

    void loadNote(const NoteID& id);
    void beginNewNote();
    void flushTextToStore();
    void discardActiveIfEmpty();
    void showToastAndDismiss(const QString& message);
    void showPanel(const UserAction& action);
    void stopDismissal();
    void hidePanel();
    // Ends a running dictation; with storeResult its text is kept as a
    // release of Alt would keep it.
    void endDictation(bool storeResult);
    // Where a kept dictation left its text, for the words the engine was
    // still recognising when Alt came up.
    struct EndedDictation {
        std::optional<NoteID> noteID;
        quint64 cardGeneration = 0;
        QString base;   // the card's text when Alt went down
        QString stored; // the card's text once Alt came up
        bool discarded = false;
    };
    void applyFinalDictation(const EndedDictation& ended, const QString& final);
    // Shows the text if it fits the card, else the fallback, with a shake.
    bool layIfFits(const QString& candidate, const QString& fallback);
    void resetWindowLayers();

    QString cardText() const;
    // Replaces the card's text and moves the rollback point to it.
    void setCardText(const QString& text);
    void updatePinDot(const std::optional<Note>& note);
    OpacityFader* faderOf(QWidget* view) const;
    void focusTextView();
    void onKeyCommand(int command);
    void registerSummonHotkey();

    NoteStore& m_store;
    UserDefaults& m_defaults;
    Clock m_clock;
    WindowSystem& m_windowSystem;
    std::unique_ptr<CardPanel> m_panel;
    CardContentView* m_content = nullptr;
    GridContentView* m_grid = nullptr;
    ToastView* m_toast = nullptr;
    RootContainer* m_root = nullptr;
    OpacityFader* m_windowFader = nullptr; // the whole panel's opacity
    std::unique_ptr<DictationSource> m_dictation;
    std::unique_ptr<GlobalShortcut> m_summon;
    bool m_summonRegistered = false;

    CardMode m_mode = CardMode::card;
    std::optional<NoteID> m_activeNoteID;
    bool m_activeNoteIsNew = true;
    QString m_activeNoteOriginalBody;
    Timestamp m_activeNoteOriginalLastEditedAt = -1e300; // before every note
    KeyMonitor* m_keyMonitor = nullptr;
    std::optional<QString> m_preDictationBody;
    bool m_altHeld = false;

    // Counts every replacement of the card's content, so that a dictation's
    // results never land on a card other than the one it started on.
    quint64 m_cardGeneration = 0;
    quint64 m_dictationGeneration = 0;
    // The latest kept dictation, while its final text may still come.
    std::weak_ptr<EndedDictation> m_endedDictation;
    QPointer<QAbstractAnimation> m_dismissal;
    QPointer<QAbstractAnimation> m_gridFade;
};
