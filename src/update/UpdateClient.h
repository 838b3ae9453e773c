#pragma once

#include "UpdateFeed.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

// Where updates come from and where they go.
struct UpdateConfig {
    // Empty: this build gets its updates from the system's package manager.
    QUrl feedUrl;
    QByteArray publicKey; // 32 bytes of Ed25519 public key
    QString currentVersion;
    QString downloadFolder;

    // The build's own: CARDWICK_UPDATE_FEED_URL, CARDWICK_UPDATE_PUBLIC_KEY,
    // the project's version and the user's Downloads folder.
    static UpdateConfig fromBuild();
};

// Fetches and verifies the feed and the file it names. Nothing it fetches is
// read before its signature has been checked, nothing it keeps is executable,
// and it never opens or runs what it downloaded.
class UpdateClient final : public QObject {
    Q_OBJECT
public:
    enum class Outcome { UpToDate, Available, Failed };
    struct CheckResult {
        Outcome outcome = Outcome::Failed;
        UpdateFeed feed; // the verified feed, for UpToDate and Available
        QString error;   // for the user, when Failed
    };
    struct DownloadResult {
        bool ok = false;
        QString path;  // the verified file, when ok
        QString error; // for the user, when not
    };

    explicit UpdateClient(UpdateConfig config, QObject* parent = nullptr);
    ~UpdateClient() override;
    Q_DISABLE_COPY_MOVE(UpdateClient)

    const UpdateConfig& config() const { return m_config; }
    bool isBusy() const { return m_busy; }

    // Each ends in exactly one call of its callback, unless one is busy (then
    // the call is ignored) or the client is destroyed first.
    void check();
    void download(const UpdateFeed& feed);

    std::function<void(const CheckResult&)> onChecked;
    std::function<void(qint64 received, qint64 total)> onProgress;
    std::function<void(const DownloadResult&)> onDownloaded;

private:
    using Done = std::function<void(const QByteArray& body, const QString& error)>;
    void fetch(const QUrl& url, qint64 limit, bool reportProgress, Done done);
    void finishCheck(CheckResult result);
    void finishDownload(DownloadResult result);
    QString keepFile(const QString& name, const QByteArray& bytes, QString* error) const;

    UpdateConfig m_config;
    QNetworkAccessManager* m_network;
    QPointer<QNetworkReply> m_reply;
    bool m_busy = false;
};
