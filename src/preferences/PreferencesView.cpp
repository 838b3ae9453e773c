/*
 * Builds a fixed-width form in three framed groups and wires it both ways to the settings and the
 * summon shortcut. A click on a checkbox goes to a Settings setter, whose Changed signal comes
 * back to refresh(), which redraws the checkboxes and the caption. The shortcut's signals lead to
 * refreshShortcutState(), which decides whether its sentence and the GNOME button show. The GNOME
 * path writes an entry and then reads it back, so what the form reports is what the desktop's
 * settings hold.
 */
#include "PreferencesView.h"

#include "GlobalShortcut.h"
#include "GnomeCustomShortcut.h"
#include "Settings.h"
#include "ShortcutRecorder.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// One rounded group of rows, as a grouped form draws it.
QFrame* makeSection(QWidget* parent, QVBoxLayout*& rows) {
    // `rows` is an out parameter: the section owns the new layout and the caller fills it. The
    // constructor passes the same variable for each group, so rows added after a call land in the
    // latest section. The Base colour is painted only because autoFillBackground is on.
    auto* section = new QFrame(parent);
    section->setFrameShape(QFrame::StyledPanel);
    section->setBackgroundRole(QPalette::Base);
    section->setAutoFillBackground(true);
    rows = new QVBoxLayout(section);
    rows->setContentsMargins(12, 8, 12, 8);
    rows->setSpacing(6);
    return section;
}

// Hidden explicitly, because Qt would otherwise show an empty label together with its parent. Word
// wrap lets a long sentence grow downwards, as the form's width is fixed.
QLabel* makeNote(QWidget* parent, const QString& objectName) {
    auto* note = new QLabel(parent);
    note->setObjectName(objectName);
    note->setWordWrap(true);
    note->setTextInteractionFlags(Qt::TextSelectableByMouse);
    note->hide();
    return note;
}

// Whether the shortcut's sentence says more than the recorder shows: the
// shortcut held or bound as asked (or removed, or not answered yet) needs no
// words.
bool needsSaying(const GlobalShortcut& shortcut) {
    using State = GlobalShortcut::State;
    // The switch has no default so that a compiler can point out a state added to the enum and not
    // handled here. The return after it covers a value outside the enum and errs towards showing
    // the sentence.
    switch (shortcut.state()) {
    case State::Waiting:
    case State::Held:
    case State::Removed:
        return false;
    case State::Bound:
        // Bound needs words when no combination was asked for or when the key in effect differs
        // from it: asked for Ctrl+Alt+N and bound to Super+N, the sentence is shown; bound to
        // Ctrl+Alt+N, it is not.
        return !shortcut.combination() ||
               shortcut.keySequence() != shortcut.combination()->toKeySequence();
    case State::Taken:
    case State::KeyUnknown:
    case State::Refused:
    case State::NoPortal:
    case State::NoBackend:
        return true;
    }
    return true;
}

// A narrower set than needsSaying(): Taken and KeyUnknown get a sentence but no GNOME button,
// since another key chosen in the recorder may settle those.
bool commandIsTheWay(GlobalShortcut::State state) {
    using State = GlobalShortcut::State;
    return state == State::Refused || state == State::NoPortal || state == State::NoBackend;
}

// The row has no parent until the caller adds it to a layout, which then takes ownership. The
// stretch takes up the spare width, so the button keeps its natural size.
QHBoxLayout* leadingButtonRow(QPushButton* button) {
    auto* row = new QHBoxLayout;
    row->addWidget(button);
    row->addStretch(1);
    return row;
}

} // namespace

PreferencesView::PreferencesView(Settings& settings, GlobalShortcut& summon, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_summon(summon) {
    auto* form = new QVBoxLayout(this);
    form->setContentsMargins(20, 20, 20, 20);
    form->setSpacing(6);

    QVBoxLayout* rows = nullptr;
    form->addWidget(makeSection(this, rows));
    m_showInMenuBar = new QCheckBox(tr("Show in menu bar"), this);
    rows->addWidget(m_showInMenuBar);
    m_caption = new QLabel(tr("With the menu bar icon hidden, re-open Cardwick from your "
                              "applications menu to access Preferences again."),
                           this);
    m_caption->setWordWrap(true);
    QFont captionFont = m_caption->font();
    // Relative to the user's own font: 10 points become 8.5.
    captionFont.setPointSizeF(captionFont.pointSizeF() * 0.85);
    m_caption->setFont(captionFont);
    m_caption->setForegroundRole(QPalette::PlaceholderText);
    rows->addWidget(m_caption);
    m_startAtLogin = new QCheckBox(tr("Start at login"), this);
    rows->addWidget(m_startAtLogin);

    form->addSpacing(12);
    auto* header = new QLabel(tr("Hotkey"), this);
    QFont headerFont = header->font();
    headerFont.setBold(true);
    header->setFont(headerFont);
    header->setForegroundRole(QPalette::PlaceholderText);
    form->addWidget(header);
    form->addWidget(makeSection(this, rows));
    auto* recorderRow = new QHBoxLayout;
    auto* label = new QLabel(tr("Summon a card"), this);
    m_recorder = new ShortcutRecorder(summon, this);
    label->setBuddy(m_recorder->shortcutButton());
    recorderRow->addWidget(label, 0, Qt::AlignTop);
    recorderRow->addStretch(1);
    recorderRow->addWidget(m_recorder);
    rows->addLayout(recorderRow);
    m_shortcutState = makeNote(this, QStringLiteral("shortcutState"));
    rows->addWidget(m_shortcutState);
    m_gnomeButton = new QPushButton(tr("Add to GNOME Keyboard Shortcuts"), this);
    m_gnomeButton->setObjectName(QStringLiteral("gnomeShortcutButton"));
    m_gnomeButton->setToolTip(
        tr("Adds a custom shortcut for the command to GNOME's keyboard settings"));
    m_gnomeButton->hide();
    rows->addLayout(leadingButtonRow(m_gnomeButton));
    m_gnomeResult = makeNote(this, QStringLiteral("gnomeShortcutResult"));
    rows->addWidget(m_gnomeResult);

    form->addSpacing(12);
    form->addWidget(makeSection(this, rows));
    m_restoreWelcome = new QPushButton(tr("Restore Welcome Note"), this);
    rows->addLayout(leadingButtonRow(m_restoreWelcome));
    m_checkForUpdates = new QPushButton(tr("Check for Updates\u2026"), this);
    rows->addLayout(leadingButtonRow(m_checkForUpdates));
    form->addStretch(1);

    setFixedWidth(formWidth);
    setMinimumHeight(minimumFormHeight);

    connect(m_showInMenuBar, &QCheckBox::toggled, this,
            [this](bool on) { m_settings.setShowInMenuBar(on); });
    connect(m_startAtLogin, &QCheckBox::toggled, this,
            [this](bool on) { m_settings.setStartAtLogin(on); });
    // The callback is looked up at the click, not now, so the owner may set it after construction.
    // Calling an empty std::function would throw, hence the test.
    connect(m_restoreWelcome, &QPushButton::clicked, this, [this] {
        if (onRestoreWelcome)
            onRestoreWelcome();
    });
    connect(m_checkForUpdates, &QPushButton::clicked, this, [this] {
        if (onCheckForUpdates)
            onCheckForUpdates();
    });
    connect(m_gnomeButton, &QPushButton::clicked, this, &PreferencesView::addGnomeShortcut);
    // Both signals are needed: the state decides the sentence and the button's visibility, while
    // the combination decides whether the button is enabled and whether a bound key is the one
    // asked for.
    connect(&m_summon, &GlobalShortcut::stateChanged, this, &PreferencesView::refreshShortcutState);
    connect(&m_summon, &GlobalShortcut::combinationChanged, this,
            &PreferencesView::refreshShortcutState);
    connect(&m_settings, &Settings::showInMenuBarChanged, this, &PreferencesView::refresh);
    connect(&m_settings, &Settings::startAtLoginChanged, this, &PreferencesView::refresh);
    // Fills in the initial values. These calls come last because they touch widgets from all over
    // the form; m_offersGnome is still false here, so the GNOME button starts hidden.
    refresh();
    refreshShortcutState();
}

PreferencesView::~PreferencesView() = default;

void PreferencesView::setOffersGnomeShortcut(bool offers) {
    m_offersGnome = offers;
    refreshShortcutState();
    // A binding made earlier (by this button, or in GNOME's settings) is
    // worth showing at once; reading writes nothing.
    if (m_gnomeButton->isVisibleTo(this))
        showGnomeEntry();
}

void PreferencesView::refreshShortcutState() {
    const bool say = needsSaying(m_summon);
    m_shortcutState->setText(say ? m_summon.stateMessage() : QString());
    m_shortcutState->setVisible(say);
    // Ordered so that GNOME's settings are asked about only when the session is GNOME's and the
    // state calls for the command.
    const bool offer =
        m_offersGnome && commandIsTheWay(m_summon.state()) && GnomeCustomShortcut::isAvailable();
    m_gnomeButton->setVisible(offer);
    // The button can be offered with no shortcut recorded, but it stays disabled until there is a
    // combination to write.
    m_gnomeButton->setEnabled(m_summon.combination().has_value());
    // Only hides the result. Showing it is left to showGnomeEntry() and addGnomeShortcut(), so an
    // old text does not come back by itself when the button is offered again.
    if (!offer)
        m_gnomeResult->hide();
}

// Reads the entry for the summon command and describes it. Returns false and leaves the label
// alone when there is none, which addGnomeShortcut() takes as a failed write.
bool PreferencesView::showGnomeEntry() {
    const std::optional<GnomeCustomShortcut::Entry> entry =
        GnomeCustomShortcut(GlobalShortcut::summonCommand()).read();
    if (!entry)
        return false;
    // A binding that does not convert to a combination is shown as GNOME stores it. An empty one
    // means the command is there without a key.
    const std::optional<KeyCombination> combination = entry->combination();
    const QString binding =
        combination ? ShortcutRecorder::displayText(combination->toKeySequence()) : entry->binding;
    m_gnomeResult->setText(
        binding.isEmpty() ? tr("GNOME's keyboard settings have the command but no key for it.")
                          : tr("In GNOME's keyboard settings, %1 summons a card.").arg(binding));
    m_gnomeResult->show();
    return true;
}

void PreferencesView::addGnomeShortcut() {
    const std::optional<KeyCombination> combination = m_summon.combination();
    if (!combination)
        return;
    QString error;
    GnomeCustomShortcut gnome(GlobalShortcut::summonCommand());
    // The entry is read back only after a successful write. If it is missing then, `error` is
    // still empty and gets a text of its own below.
    if (!gnome.write(*combination, &error) || !showGnomeEntry()) {
        if (error.isEmpty())
            error = tr("the shortcut is not there after writing it");
        m_gnomeResult->setText(tr("GNOME's keyboard settings could not be changed: %1").arg(error));
        m_gnomeResult->show();
    }
}

void PreferencesView::refresh() {
    // Without the blockers setChecked() would emit toggled and call the setters again from inside
    // a settings signal. The blockers end with the function, so later clicks get through.
    const QSignalBlocker blockMenuBar(m_showInMenuBar);
    const QSignalBlocker blockLogin(m_startAtLogin);
    m_showInMenuBar->setChecked(m_settings.showInMenuBar());
    m_startAtLogin->setChecked(m_settings.startAtLogin());
    m_caption->setVisible(!m_settings.showInMenuBar());
}
