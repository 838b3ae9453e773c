/*
 * Shows the stages of an update in one window whose widgets are made once and then shown or
 * hidden. Every show method except showDownloading() goes through setTexts(), which hides the
 * notes, the bar and the Download button, and then brings back what its stage needs. The dialog
 * fetches nothing itself; the Download button only calls onDownloadRequested.
 */
#include "UpdateDialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

UpdateDialog::UpdateDialog(QWidget* parent)
    : QDialog(parent)
    , m_heading(new QLabel(this))
    , m_detail(new QLabel(this))
    , m_notes(new QPlainTextEdit(this))
    , m_progress(new QProgressBar(this)) {
    setWindowTitle(tr("Software Update"));
    setMinimumWidth(420);
    QFont bold = m_heading->font();
    bold.setBold(true);
    m_heading->setFont(bold);
    for (QLabel* label : {m_heading, m_detail}) {
        label->setWordWrap(true);
        // Left to guess, QLabel would render a passed-in text that looks like HTML as rich text.
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    m_notes->setReadOnly(true);
    m_notes->setMinimumHeight(120);
    m_progress->setTextVisible(false);

    auto* buttons = new QDialogButtonBox(this);
    m_download = buttons->addButton(tr("Download"), QDialogButtonBox::AcceptRole);
    m_close = buttons->addButton(QDialogButtonBox::Close);
    // Download keeps the window open: it shows the progress.
    connect(m_download, &QPushButton::clicked, this, [this] {
        if (onDownloadRequested)
            onDownloadRequested();
    });
    connect(m_close, &QPushButton::clicked, this, &QDialog::close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_heading);
    layout->addWidget(m_detail);
    layout->addWidget(m_notes);
    layout->addWidget(m_progress);
    layout->addWidget(buttons);
    // Touches both buttons, so it has to come after they are made.
    showChecking();
}

// Goes back to bare texts with Close as the default button. Callers show their extra widgets
// afterwards, or this would hide them again.
void UpdateDialog::setTexts(const QString& heading, const QString& detail) {
    m_heading->setText(heading);
    m_detail->setText(detail);
    m_detail->setVisible(!detail.isEmpty());
    m_notes->hide();
    m_progress->hide();
    m_download->hide();
    m_close->setDefault(true);
    adjustSize();
}

void UpdateDialog::showChecking() {
    setTexts(tr("Checking for updates…"), QString());
    // A range of 0 to 0 turns the bar into a busy indicator, as a check has no known length.
    m_progress->setRange(0, 0);
    m_progress->show();
}

void UpdateDialog::showUpToDate(const QString& currentVersion) {
    setTexts(tr("You're up to date."),
             tr("Cardwick %1 is the newest version available.").arg(currentVersion));
}

void UpdateDialog::showAvailable(const QString& version, const QString& currentVersion,
                                 const QString& notes) {
    setTexts(tr("Cardwick %1 is available.").arg(version),
             tr("You have version %1. The download opens in your software installer.")
                 .arg(currentVersion));
    m_notes->setPlainText(notes);
    m_notes->setVisible(!notes.isEmpty());
    m_download->show();
    // showDownloading() disables the button and setTexts() leaves it so; without this line a
    // second offer could not be clicked.
    m_download->setEnabled(true);
    m_download->setDefault(true);
    adjustSize();
}

// Bypasses setTexts(), so the detail and notes of the offer stay on view while the bar moves.
void UpdateDialog::showDownloading(qint64 received, qint64 total) {
    m_heading->setText(tr("Downloading…"));
    m_download->setEnabled(false);
    // The bar counts in KiB, so that large files stay within int.
    m_progress->setRange(0, int(std::max<qint64>(1, total / 1024)));
    m_progress->setValue(int(received / 1024));
    m_progress->show();
}

void UpdateDialog::showDownloaded(const QString& path, bool opened) {
    const QString where = QDir::toNativeSeparators(path);
    if (opened)
        setTexts(tr("The update has been downloaded."),
                 tr("It opens in your software installer. The file is %1.").arg(where));
    else
        setTexts(tr("The update has been downloaded."), tr("Open %1 to install it.").arg(where));
}

void UpdateDialog::showFailed(const QString& heading, const QString& reason) {
    setTexts(heading, reason);
}

void UpdateDialog::showPackageManager() {
    setTexts(tr("Updates come from your system's package manager."),
             tr("This copy of Cardwick is kept up to date by the software updates of your "
                "system."));
}

QString UpdateDialog::heading() const {
    return m_heading->text();
}

QString UpdateDialog::detail() const {
    return m_detail->text();
}

QString UpdateDialog::notes() const {
    // isVisibleTo() tells whether the notes would show once the dialog does, so the answer also
    // holds before the window is opened, when isVisible() would be false.
    return m_notes->isVisibleTo(this) ? m_notes->toPlainText() : QString();
}
