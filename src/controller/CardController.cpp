#include "CardController.h"

#include "BoundedTextView.h"
#include "CardContentView.h"
#include "CardCurves.h"
#include "CardPanel.h"
#include "Fade.h"
#include "GlobalShortcut.h"
#include "GridContentView.h"
#include "KeyMonitor.h"
#include "NoteStore.h"
#include "NoteThumbView.h"
#include "RootContainer.h"
#include "ToastView.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QParallelAnimationGroup>
#include <QSequentialAnimationGroup>

using namespace Qt::StringLiterals;

namespace {

constexpr int toastFadeInMs = 140;
constexpr int toastHoldMs = 420;
constexpr int toastFadeOutMs = 200;
constexpr int gridFadeMs = 200;

// Dictated text goes on a line of its own below what the card held.
QString withDictation(const QString& base, const QString& dictated) {
    return base.isEmpty() ? dictated : base + u'\n' + dictated;
}

} // namespace

CardController::CardController(NoteStore& store, UserDefaults& defaults, WindowSystem& windowSystem,
                               std::unique_ptr<DictationSource> dictation,
                               std::unique_ptr<GlobalShortcut> summon, Clock clock, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_defaults(defaults)
    , m_clock(std::move(clock))
    , m_windowSystem(windowSystem)
    , m_dictation(std::move(dictation))
    , m_summon(std::move(summon)) {
    m_panel = std::make_unique<CardPanel>(m_defaults, m_windowSystem);
    m_content = new CardContentView;
    m_grid = new GridContentView;
    m_toast = new ToastView;
    m_root = new RootContainer(m_content, m_grid, m_toast, m_panel.get());
    m_panel->setContent(m_root);
    CardPanel* panel = m_panel.get();
    m_windowFader = new OpacityFader([panel] { return panel->cardOpacity(); },
                                     [panel](qreal q) { panel->setCardOpacity(q); }, this);

    QPointer<CardController> self(this);
    BoundedTextView* text = m_content->textView();
    text->onTextDidChange = [self] {
        if (self)
            self->textDidChange();
    };
    text->onRejectedEdit = [self] {
        if (self)
            self->m_panel->shake();
    };
    m_content->onGridButtonTapped = [self] {
        if (!self)
            return;
        if (self->m_mode == CardMode::card)
            self->enterGridMode();
        else
            self->exitGridMode(self->m_activeNoteID, false);
    };
    // The identifiers are copied: the grid may pass one that lives in a
    // thumbnail, which the calls below can replace.
    m_grid->onThumbClick = [self](NoteID id) {
        if (self)
            self->exitGridMode(id, false);
    };
    m_grid->onThumbPinToggle = [self](NoteID id) {
        if (!self)
            return;
        self->m_store.togglePin(id);
        if (const std::optional<Note> fresh = self->m_store.note(id))
            self->m_grid->updateNote(*fresh);
    };
    m_grid->onThumbDelete = [self](NoteID id) {
        if (!self)
            return;
        self->m_store.deleteNote(id);
        self->m_grid->animateDelete(id);
    };
    m_grid->onNewCardTapped = [self] {
        if (self)
            self->exitGridMode(std::nullopt, true);
    };
    if (m_dictation) {
        m_dictation->onPartialResult = [self](const QString& partial) {
            if (self)
                self->applyLivePartial(partial);
        };
    }

    m_keyMonitor = new KeyMonitor(m_panel.get(), this);
    m_keyMonitor->onCommand = [self](KeyMonitor::Command command) {
        if (self)
            self->onKeyCommand(int(command));
    };
    m_keyMonitor->onAltState = [self](bool down) {
        if (self)
            self->handleAltState(down);
    };
    m_panel->installEventFilter(this);
    registerSummonHotkey();
}

bool CardController::eventFilter(QObject* watched, QEvent* event) {
    // Alt+Tab and the like: the Alt press started a dictation on the card and
    // its release goes to the window that took the keyboard. Losing the
    // keyboard ends the dictation as a release would.
    if (watched == m_panel.get() && event->type() == QEvent::WindowDeactivate)
        endDictation(m_mode == CardMode::card);
    return QObject::eventFilter(watched, event);
}

void CardController::registerSummonHotkey() {
    if (!m_summon)
        return;
    QPointer<CardController> self(this);
    m_summon->onActivated = [self](const UserAction& action) {
        if (self)
            self->toggleSummon(action);
    };
    m_summonRegistered = m_summon->registerShortcut() == GlobalShortcut::Result::Ok;
}

CardController::~CardController() {
    // The animations point at views that go with the panel.
    if (m_dismissal)
        m_dismissal->stop();
    if (m_gridFade)
        m_gridFade->stop();
    delete m_keyMonitor;
    m_keyMonitor = nullptr;
}

bool CardController::isBlank(const QString& text) {
    return text.trimmed().isEmpty();
}

bool CardController::isDismissing() const {
    return m_dismissal != nullptr;
}

void CardController::flushTextToStore() {
    const QString text = cardText();
    if (!m_activeNoteID) {
        if (isBlank(text))
            return;
        m_activeNoteID = m_store.newNote();
    }
    // Written on every flush, also when nothing changed; a note that vanished
    // from the store is not written.
    const qsizetype index = m_store.indexOf(*m_activeNoteID);
    if (index < 0)
        return;
    Note note = m_store.notes().at(index);
    if (note.body != text)
        note.lastEditedAt = m_clock();
    note.body = text;
    m_store.setNote(index, note);
}

void CardController::discardActiveIfEmpty() {
    if (!m_activeNoteID)
        return;
    const std::optional<Note> stored = m_store.note(*m_activeNoteID);
    if (stored && isBlank(stored->body)) {
        m_store.deleteNote(*m_activeNoteID);
        m_activeNoteID.reset();
    }
}

void CardController::loadNote(const NoteID& id) {
    const std::optional<Note> note = m_store.note(id);
    if (!note) {
        beginNewNote();
        return;
    }
    m_activeNoteID = id;
    m_activeNoteIsNew = false;
    m_activeNoteOriginalBody = note->body;
    m_activeNoteOriginalLastEditedAt = note->lastEditedAt;
    setCardText(note->body);
    updatePinDot(note);
}

void CardController::beginNewNote() {
    flushTextToStore();
    discardActiveIfEmpty();
    m_activeNoteID.reset();
    m_activeNoteIsNew = true;
    m_activeNoteOriginalBody.clear();
    m_activeNoteOriginalLastEditedAt = -1e300;
    setCardText(QString());
    updatePinDot(std::nullopt);
}

void CardController::textDidChange() {
    flushTextToStore();
}

void CardController::showFreshCard(const UserAction& action) {
    flushTextToStore();
    discardActiveIfEmpty();
    showPanel(action);
}

void CardController::toggleSummon(const UserAction& action) {
    // A card on its way out after a keep or discard counts as hidden: the
    // summon brings a fresh card and the fading sequence must not take it away.
    if (isDismissing()) {
        stopDismissal();
        showPanel(action);
        return;
    }
    if (!m_panel->isVisible()) {
        showPanel(action);
        return;
    }
    // Qt's active window can lag behind the window system's focus right
    // after a change made during the shortcut's key grab; either will do.
    const bool panelHasKeyboard =
        m_panel->isActive() || QGuiApplication::focusWindow() == m_panel->windowHandle();
    if (!panelHasKeyboard) {
        m_panel->activate(action);
        // In the grid the hidden text view must not take typing.
        if (m_mode == CardMode::card)
            focusTextView();
        else
            m_panel->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (m_mode == CardMode::card)
        commitAndDismiss();
    else
        exitGridMode(m_activeNoteID, false);
}

void CardController::showPanel(const UserAction& action) {
    stopDismissal();
    if (m_gridFade)
        m_gridFade->stop();
    const std::optional<NoteID> welcome = m_store.pendingWelcomeID();
    m_store.setPendingWelcomeID(std::nullopt);
    if (welcome)
        loadNote(*welcome);
    else
        beginNewNote();

    m_mode = CardMode::card;
    resetWindowLayers();
    m_root->setViewOpacity(m_grid, 0);
    m_grid->hide();

    // A hidden panel is placed by its rule (saved origin, else centred on the
    // pointer's screen); one still showing a toast stays where it is.
    m_panel->present(action);
    focusTextView();
}

void CardController::commitAndDismiss() {
    flushTextToStore();
    // The note went away while it was on the card (deleted elsewhere or by a
    // merge): keeping its text stores it again as a new note rather than
    // announcing a save that did not happen.
    if (m_activeNoteID && !m_store.note(*m_activeNoteID)) {
        m_activeNoteID.reset();
        flushTextToStore();
    }
    const bool kept = m_activeNoteID && !isBlank(cardText());
    discardActiveIfEmpty();
    m_activeNoteID.reset();
    setCardText(QString());
    if (!kept) {
        hidePanel();
        return;
    }
    // Said only once it is true: the pending save runs now, and a store
    // that cannot write says why instead.
    if (m_store.hasPendingSave())
        m_store.save();
    const StoreHealth health = m_store.health();
    showToastAndDismiss(health.isFine() ? tr("Note saved")
                                        : tr("Not saved: %1").arg(health.reason));
}

void CardController::discardAndDismiss() {
    if (const auto ended = m_endedDictation.lock();
        ended && ended->cardGeneration == m_cardGeneration)
        ended->discarded = true;
    const QString text = cardText();
    QString message;
    if (!m_activeNoteIsNew) {
        if (m_activeNoteID && text != m_activeNoteOriginalBody) {
            m_store.revert(*m_activeNoteID, m_activeNoteOriginalBody,
                           m_activeNoteOriginalLastEditedAt);
            message = tr("Changes discarded");
        }
    } else {
        if (m_activeNoteID)
            m_store.deleteNote(*m_activeNoteID);
        if (!isBlank(text))
            message = tr("Note discarded");
    }
    m_activeNoteID.reset();
    setCardText(QString());
    if (!message.isEmpty())
        showToastAndDismiss(message);
    else
        hidePanel();
}

void CardController::hide() {
    if (!m_panel->isVisible() || isDismissing())
        return;
    flushTextToStore();
    hidePanel();
}

void CardController::togglePinOnActive() {
    if (!m_activeNoteID)
        return;
    m_store.togglePin(*m_activeNoteID);
    if (const std::optional<Note> note = m_store.note(*m_activeNoteID))
        updatePinDot(note);
}

void CardController::showToastAndDismiss(const QString& message) {
    stopDismissal();
    // The card is on its way out: typing, pasting or dictating into it now
    // would make a note that nobody sees. The panel keeps the keyboard, so
    // the keys that end or restart the sequence still arrive.
    endDictation(false);
    m_panel->setFocus(Qt::OtherFocusReason);
    m_toast->setText(message);
    m_toast->layoutLabel();

    auto* sequence = new QSequentialAnimationGroup(this);
    auto* fadeIn = new QParallelAnimationGroup(sequence);
    faderOf(m_content)->makeFade(0, toastFadeInMs, CardCurves::easeOut(), fadeIn);
    faderOf(m_toast)->makeFade(1, toastFadeInMs, CardCurves::easeOut(), fadeIn);
    sequence->addAnimation(fadeIn);
    Fade::makeHold(toastHoldMs, sequence);
    auto* fadeOut = new QParallelAnimationGroup(sequence);
    faderOf(m_toast)->makeFade(0, toastFadeOutMs, CardCurves::easeIn(), fadeOut);
    m_windowFader->makeFade(0, toastFadeOutMs, CardCurves::easeIn(), fadeOut);
    sequence->addAnimation(fadeOut);

    // The sequence is a child of the controller: it cannot outlive it.
    connect(sequence, &QAbstractAnimation::finished, this, [this] {
        m_dismissal.clear();
        hidePanel();
        resetWindowLayers();
    });
    m_dismissal = sequence;
    sequence->start(QAbstractAnimation::DeleteWhenStopped);
}

void CardController::hidePanel() {
    m_panel->hide();
    // The Alt release will go to another window and never be seen: a running
    // dictation would keep the microphone open for a card that is gone.
    endDictation(false);
}

void CardController::stopDismissal() {
    if (!m_dismissal)
        return;
    QAbstractAnimation* sequence = m_dismissal;
    m_dismissal.clear();
    // Stopping deletes the group; its finished signal is not emitted.
    sequence->stop();
    resetWindowLayers();
}

void CardController::resetWindowLayers() {
    m_windowFader->setOpacity(1);
    m_root->setViewOpacity(m_toast, 0);
    m_root->setViewOpacity(m_content, 1);
    m_content->show();
}

void CardController::enterGridMode() {
    flushTextToStore();
    m_store.purgeExpired();
    m_grid->show();
    m_grid->reload(m_store.notes(), m_activeNoteID);
    for (NoteThumbView* thumb : m_grid->thumbs())
        thumb->setOpacity(1);
    m_mode = CardMode::grid;
    m_panel->setFocus(Qt::OtherFocusReason);

    if (m_gridFade)
        m_gridFade->stop();
    auto* group = new QParallelAnimationGroup(this);
    faderOf(m_content)->makeFade(0, gridFadeMs, CardCurves::easeInEaseOut(), group);
    faderOf(m_grid)->makeFade(1, gridFadeMs, CardCurves::easeInEaseOut(), group);
    connect(group, &QAbstractAnimation::finished, this, [this] { m_content->hide(); });
    m_gridFade = group;
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void CardController::exitGridMode(std::optional<NoteID> focusing, bool newCard) {
    if (newCard) {
        discardActiveIfEmpty();
        beginNewNote();
    } else {
        if (focusing != m_activeNoteID)
            discardActiveIfEmpty();
        const std::optional<NoteID> target = focusing ? focusing : m_activeNoteID;
        if (target && m_store.note(*target))
            loadNote(*target);
        else
            beginNewNote();
    }
    m_content->show();
    m_mode = CardMode::card;

    if (m_gridFade)
        m_gridFade->stop();
    auto* group = new QParallelAnimationGroup(this);
    faderOf(m_content)->makeFade(1, gridFadeMs, CardCurves::easeInEaseOut(), group);
    faderOf(m_grid)->makeFade(0, gridFadeMs, CardCurves::easeInEaseOut(), group);
    connect(group, &QAbstractAnimation::finished, this, [this] {
        m_grid->hide();
        focusTextView();
    });
    m_gridFade = group;
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void CardController::onKeyCommand(int command) {
    switch (KeyMonitor::Command(command)) {
    case KeyMonitor::Command::Escape:
        if (m_mode == CardMode::card)
            discardAndDismiss();
        else
            exitGridMode(m_activeNoteID, false);
        break;
    case KeyMonitor::Command::CtrlReturn:
        if (m_mode == CardMode::card)
            commitAndDismiss();
        else
            exitGridMode(m_activeNoteID, false);
        break;
    case KeyMonitor::Command::TogglePin:
        if (m_mode == CardMode::card)
            togglePinOnActive();
        break;
    case KeyMonitor::Command::Quit:
        if (onQuitRequested)
            onQuitRequested();
        break;
    }
}

void CardController::handleAltState(bool down) {
    if (m_mode == CardMode::grid || down == m_altHeld || (down && isDismissing()))
        return;
    if (!down) {
        endDictation(true);
        return;
    }
    m_altHeld = true;
    m_content->textView()->setDictating(true);
    m_preDictationBody = cardText();
    m_dictationGeneration = m_cardGeneration;
    if (m_dictation)
        m_dictation->start();
}

void CardController::endDictation(bool storeResult) {
    if (!m_altHeld)
        return;
    m_altHeld = false;
    BoundedTextView* text = m_content->textView();
    text->setDictating(false);
    const bool sameCard = m_dictationGeneration == m_cardGeneration;
    auto ended = std::make_shared<EndedDictation>();
    ended->base = m_preDictationBody.value_or(QString());
    if (m_dictation) {
        m_dictation->onFinalResult = nullptr;
        if (storeResult && sameCard) {
            QPointer<CardController> self(this);
            m_dictation->onFinalResult = [self, ended](const QString& final) {
                if (self)
                    self->applyFinalDictation(*ended, final);
            };
        }
    }
    const QString transcript = m_dictation ? m_dictation->stop() : QString();
    m_preDictationBody.reset();
    if (storeResult && !transcript.isEmpty() && sameCard) {
        text->rebaseline();
        flushTextToStore();
    }
    ended->noteID = m_activeNoteID;
    ended->cardGeneration = m_cardGeneration;
    ended->stored = cardText();
    m_endedDictation = ended;
}

void CardController::applyFinalDictation(const EndedDictation& ended, const QString& final) {
    const QString updated = withDictation(ended.base, final);
    // Anything done to the text since Alt came up is the user's, and wins.
    const auto storeIfUntouched = [this, &updated](const std::optional<NoteID>& id,
                                                   const QString& expected) {
        const qsizetype index = id ? m_store.indexOf(*id) : -1;
        if (index < 0 || m_store.notes().at(index).body != expected)
            return;
        Note note = m_store.notes().at(index);
        note.body = updated;
        note.lastEditedAt = m_clock();
        m_store.setNote(index, note);
    };
    if (ended.cardGeneration != m_cardGeneration) {
        // Kept while nothing had been recognised yet: the card left without
        // a note, and the words make one.
        if (!ended.noteID && !ended.discarded && !isBlank(updated))
            storeIfUntouched(m_store.newNote(), QString());
        else
            storeIfUntouched(ended.noteID, ended.stored);
        return;
    }
    const QString shown = cardText();
    if (!m_altHeld) {
        if (shown == ended.stored && layIfFits(updated, shown))
            flushTextToStore();
        return;
    }
    // Alt is down again over the text it left: that text is the new
    // dictation's base, with the new partial below it.
    if (m_preDictationBody != ended.stored || !shown.startsWith(ended.stored) ||
        !layIfFits(updated + shown.mid(ended.stored.size()), shown))
        return;
    m_preDictationBody = updated;
    storeIfUntouched(m_activeNoteID, ended.stored);
}

bool CardController::layIfFits(const QString& candidate, const QString& fallback) {
    BoundedTextView* text = m_content->textView();
    text->replaceText(candidate);
    text->rebaseline();
    if (text->measuredHeight() <= text->maxVisibleHeight + BoundedTextView::overflowTolerance)
        return true;
    text->replaceText(fallback);
    text->rebaseline();
    m_panel->shake();
    return false;
}

void CardController::applyLivePartial(const QString& partial) {
    // Late results after stop(), and results for a card that was replaced
    // while Alt was held, have no text to be laid on.
    if (!m_altHeld || !m_preDictationBody || m_dictationGeneration != m_cardGeneration)
        return;
    // Refused whole: every later partial holds all the text so far.
    const QString base = *m_preDictationBody;
    layIfFits(withDictation(base, partial), base);
}

QString CardController::cardText() const {
    return m_content->textView()->string();
}

void CardController::setCardText(const QString& text) {
    ++m_cardGeneration;
    BoundedTextView* view = m_content->textView();
    view->replaceText(text);
    view->rebaseline();
}

void CardController::updatePinDot(const std::optional<Note>& note) {
    m_content->setPinVisible(note && note->isPinned);
}

OpacityFader* CardController::faderOf(QWidget* view) const {
    return m_root->opacityFader(view);
}

void CardController::focusTextView() {
    m_content->textView()->setFocus(Qt::OtherFocusReason);
}
