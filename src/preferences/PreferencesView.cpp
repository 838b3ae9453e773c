#include "PreferencesView.h"

#include "GlobalShortcut.h"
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
    auto* section = new QFrame(parent);
    section->setFrameShape(QFrame::StyledPanel);
    section->setBackgroundRole(QPalette::Base);
    section->setAutoFillBackground(true);
    rows = new QVBoxLayout(section);
    rows->setContentsMargins(12, 8, 12, 8);
    rows->setSpacing(6);
    return section;
}

QHBoxLayout* leadingButtonRow(QPushButton* button) {
    auto* row = new QHBoxLayout;
    row->addWidget(button);
    row->addStretch(1);
    return row;
}

} // namespace

PreferencesView::PreferencesView(Settings& settings, GlobalShortcut& summon, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings) {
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
    connect(m_restoreWelcome, &QPushButton::clicked, this, [this] {
        if (onRestoreWelcome)
            onRestoreWelcome();
    });
    connect(m_checkForUpdates, &QPushButton::clicked, this, [this] {
        if (onCheckForUpdates)
            onCheckForUpdates();
    });
    connect(&m_settings, &Settings::showInMenuBarChanged, this, &PreferencesView::refresh);
    connect(&m_settings, &Settings::startAtLoginChanged, this, &PreferencesView::refresh);
    refresh();
}

PreferencesView::~PreferencesView() = default;

void PreferencesView::refresh() {
    const QSignalBlocker blockMenuBar(m_showInMenuBar);
    const QSignalBlocker blockLogin(m_startAtLogin);
    m_showInMenuBar->setChecked(m_settings.showInMenuBar());
    m_startAtLogin->setChecked(m_settings.startAtLogin());
    m_caption->setVisible(!m_settings.showInMenuBar());
}
