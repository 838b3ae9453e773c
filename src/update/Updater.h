#pragma once

#include "UpdateClient.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;
class UpdateDialog;

// The program's one handle on updates. Every "Check for Updates…" command
// goes through `Updater::instance().checkForUpdates(window)`; the first call
// creates it. It checks the signed feed, shows the answer in its own small
// window and, when asked, downloads the new version, verifies it and hands it
// to the desktop's default handler for its type (a .deb opens in the
// software installer). It never runs what it downloaded.
class Updater final : public QObject {
    Q_OBJECT
public:
    // Built with UpdateConfig::fromBuild() at the first call, kept for the
    // life of the application.
    static Updater& instance();
    // True for a build without a feed (a distribution's): its updates come
    // from the system's package manager. Answers without creating the updater.
    static bool updatesFromPackageManager();

    explicit Updater(UpdateConfig config, QObject* parent = nullptr);
    ~Updater() override;
    Q_DISABLE_COPY_MOVE(Updater)

    // Shows the window above `parent` and checks; while a check or download
    // runs, only brings the window forward.
    void checkForUpdates(QWidget* parent = nullptr);

    UpdateClient& client() { return m_client; }
    UpdateDialog* dialog() const { return m_dialog; }

    // Hands a verified download to the desktop; false when nothing took it.
    // Tests replace it.
    std::function<bool(const QString& path)> openDownload;

private:
    void showDialog(QWidget* parent);

    UpdateClient m_client;
    QPointer<UpdateDialog> m_dialog;
    UpdateFeed m_offered;
};
