/*
 * Connects the update client, which checks and downloads, with the one window that shows the
 * answers. The constructor sets the client's callbacks; checkForUpdates() shows the window and
 * starts a check, and an offered feed is kept in m_offered until the window asks for the download.
 * The downloaded file then goes to openDownload. The window can be gone by the time a callback
 * runs, so each callback tests m_dialog before using it.
 */
#include "Updater.h"

#include "UpdateDialog.h"
#include "UpdateLog.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>

Updater& Updater::instance() {
    // Owned by the application, so that its window goes before the toolkit.
    static Updater* const updater = new Updater(UpdateConfig::fromBuild(), qApp);
    return *updater;
}

bool Updater::updatesFromPackageManager() {
    return UpdateConfig::fromBuild().feedUrl.isEmpty();
}

Updater::Updater(UpdateConfig config, QObject* parent)
    : QObject(parent)
    , m_client(std::move(config)) {
    openDownload = [](const QString& path) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    };
    m_client.onChecked = [this](const UpdateClient::CheckResult& result) {
        // The QPointer is null once the parent window has deleted the dialog; the result is then
        // dropped and m_offered stays as it was.
        if (!m_dialog)
            return;
        switch (result.outcome) {
        case UpdateClient::Outcome::UpToDate:
            m_dialog->showUpToDate(m_client.config().currentVersion);
            break;
        case UpdateClient::Outcome::Available:
            m_offered = result.feed;
            m_dialog->showAvailable(result.feed.version, m_client.config().currentVersion,
                                    result.feed.notes);
            break;
        case UpdateClient::Outcome::Failed:
            m_dialog->showFailed(tr("Cannot check for updates."), result.error);
            break;
        }
    };
    m_client.onProgress = [this](qint64 received, qint64 total) {
        if (m_dialog)
            m_dialog->showDownloading(received, total);
    };
    m_client.onDownloaded = [this](const UpdateClient::DownloadResult& result) {
        if (!result.ok) {
            if (m_dialog)
                m_dialog->showFailed(tr("The update was not downloaded."), result.error);
            return;
        }
        // Opened even when the window is gone; a false answer is logged and also passed to the
        // window.
        const bool opened = openDownload && openDownload(result.path);
        if (!opened)
            qCWarning(lcUpdate) << "no program opened the downloaded update";
        if (m_dialog)
            m_dialog->showDownloaded(result.path, opened);
    };
}

Updater::~Updater() {
    delete m_dialog;
}

void Updater::showDialog(QWidget* parent) {
    if (!m_dialog) {
        m_dialog = new UpdateDialog(parent);
        m_dialog->onDownloadRequested = [this] {
            if (m_dialog)
                m_dialog->showDownloading(0, m_offered.fileSize);
            m_client.download(m_offered);
        };
    } else if (parent && m_dialog->parentWidget() != parent) {
        // The flags are passed again because setParent() with the parent alone would clear them
        // and embed the dialog in the window. Reparenting also hides it, so show() must follow.
        m_dialog->setParent(parent, m_dialog->windowFlags());
    }
    m_dialog->show();
    m_dialog->raise();
    m_dialog->activateWindow();
}

void Updater::checkForUpdates(QWidget* parent) {
    showDialog(parent);
    if (m_client.isBusy())
        return;
    if (m_client.config().feedUrl.isEmpty()) {
        m_dialog->showPackageManager();
        return;
    }
    m_dialog->showChecking();
    m_client.check();
}
