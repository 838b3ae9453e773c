/*
 * Fetches an update feed, its detached signature and, on request, the file a feed names, holding
 * each body in memory. check() chains two fetches, the second started from the first one's
 * callback, and parses the feed only after its signature matches. download() works from the feed
 * it is given and writes only bytes that match the size and signature stated there. m_busy stays
 * set from the first request until finishCheck() or finishDownload(), so one operation runs at a
 * time and m_reply refers to its latest reply.
 */
#include "UpdateClient.h"

#include "Ed25519.h"
#include "UpdateLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace {
constexpr int transferTimeoutMs = 30'000;
constexpr int maxRedirects = 5;
} // namespace

UpdateConfig UpdateConfig::fromBuild() {
    UpdateConfig config;
    config.feedUrl = QUrl(QStringLiteral(CARDWICK_UPDATE_FEED_URL), QUrl::StrictMode);
    // Text that does not decode to exactly the key length becomes an empty array, which check()
    // then reports as a build that cannot verify updates.
    config.publicKey = decodeBase64Exactly(CARDWICK_UPDATE_PUBLIC_KEY, Ed25519::publicKeyBytes);
    config.currentVersion = QStringLiteral(CARDWICK_VERSION);
    config.downloadFolder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // An empty path would make QDir mean the working directory, so the home folder stands in.
    if (config.downloadFolder.isEmpty())
        config.downloadFolder = QDir::homePath();
    return config;
}

UpdateClient::UpdateClient(UpdateConfig config, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_network(new QNetworkAccessManager(this)) {}

UpdateClient::~UpdateClient() {
    // An abort finishes the reply at once; its handlers must not run into
    // an owner that is being destroyed.
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
        m_reply->abort();
    }
}

// Reads `url` into memory, up to `limit` bytes, and hands `done` either the body or an error text
// for the user. A refused address calls `done` before fetch() returns, so callers must have their
// state ready first.
void UpdateClient::fetch(const QUrl& url, qint64 limit, bool reportProgress, Done done) {
    if (!isAllowedUpdateUrl(url)) {
        qCWarning(lcUpdate) << "refused to fetch" << url.toDisplayString()
                            << "(neither https:// nor loopback http://)";
        done({}, tr("The update address is not a secure (https) address."));
        return;
    }
    QNetworkRequest request(url);
    // Under this policy a redirect goes on only once redirectAllowed() is emitted, so each hop can
    // be held to the same address rule as the first URL.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(maxRedirects);
    // Counts time without any bytes moving, not the whole transfer, so a slow but steady download
    // goes on.
    request.setTransferTimeout(transferTimeoutMs);
    QNetworkReply* reply = m_network->get(request);
    m_reply = reply;

    // Shared by the handlers below, which outlive this call. A non-empty `refused` tells the
    // finished handler that the abort was deliberate, so the user sees that reason and not Qt's
    // text for a cancelled operation.
    struct State {
        QByteArray body;
        QString refused;
    };
    auto state = std::make_shared<State>();
    connect(reply, &QNetworkReply::redirected, this, [reply, state](const QUrl& target) {
        // resolved() completes a relative target and leaves an absolute one as it is.
        const QUrl next = reply->url().resolved(target);
        if (isAllowedUpdateUrl(next)) {
            Q_EMIT reply->redirectAllowed();
            return;
        }
        qCWarning(lcUpdate) << "refused a redirect to" << next.toDisplayString();
        // Must be stored before abort(), which emits finished at once and so runs the handler that
        // reads it.
        state->refused = tr("The update address is not a secure (https) address.");
        reply->abort();
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, state, limit] {
        // Asks for at most one byte beyond the limit: with a limit of 100 and 98 bytes held, it
        // reads up to 3. Reaching 101 proves the body too long without storing the rest.
        state->body += reply->read(limit + 1 - state->body.size());
        if (state->body.size() > limit) {
            qCWarning(lcUpdate) << reply->url().toDisplayString() << "is longer than" << limit
                                << "bytes";
            state->refused = tr("The server sent more than was announced.");
            reply->abort();
        }
    });
    if (reportProgress)
        connect(reply, &QNetworkReply::downloadProgress, this,
                [this, limit](qint64 received, qint64) {
                    // The total is the limit, for a download the size the feed states, not the
                    // length the server reports. `received` is capped so that it cannot pass the
                    // total.
                    if (onProgress)
                        onProgress(std::min(received, limit), limit);
                });
    connect(reply, &QNetworkReply::finished, this, [reply, state, limit, done = std::move(done)] {
        // Deletion waits for the event loop, because the reply is still emitting this signal.
        reply->deleteLater();
        if (!state->refused.isEmpty()) {
            done({}, state->refused);
            return;
        }
        // Takes what is left in the reply after the last readyRead, which is why the limit is
        // tested again.
        state->body += reply->readAll();
        if (state->body.size() > limit) {
            qCWarning(lcUpdate) << reply->url().toDisplayString() << "is longer than" << limit
                                << "bytes";
            done({}, tr("The server sent more than was announced."));
            return;
        }
        // 0 when there was no HTTP answer. Codes such as 204 and 206 are no error to Qt but do not
        // bring a complete file, so only 200 passes.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status != 200) {
            qCWarning(lcUpdate) << "cannot fetch" << reply->url().toDisplayString() << ":"
                                << reply->errorString();
            done({}, reply->error() != QNetworkReply::NoError
                         ? reply->errorString()
                         : tr("The server answered with status %1.").arg(status));
            return;
        }
        done(state->body, QString());
    });
}

void UpdateClient::check() {
    if (m_busy)
        return;
    // This failure and the next reach onChecked before check() returns.
    if (m_config.feedUrl.isEmpty()) {
        finishCheck({Outcome::Failed, {}, tr("Updates come from the system's package manager.")});
        return;
    }
    if (m_config.publicKey.size() != Ed25519::publicKeyBytes) {
        qCWarning(lcUpdate) << "no valid public key to check the feed with";
        finishCheck({Outcome::Failed, {}, tr("This build cannot verify updates.")});
        return;
    }
    // Set before fetch(), which may call back at once; set afterwards, it would undo the reset in
    // finishCheck() and block every later check and download.
    m_busy = true;
    const QUrl feedUrl = m_config.feedUrl;
    fetch(
        feedUrl, maxFeedBytes, false,
        [this, feedUrl](const QByteArray& feedBytes, const QString& error) {
            if (!error.isEmpty()) {
                finishCheck({Outcome::Failed, {}, error});
                return;
            }
            QUrl signatureUrl = feedUrl;
            // Only the path gains the suffix, so a query stays behind it: feed.json?x=1 becomes
            // feed.json.sig?x=1.
            signatureUrl.setPath(feedUrl.path() + u".sig"_s);
            fetch(
                signatureUrl, maxSignatureBytes, false,
                [this, feedUrl, feedBytes](const QByteArray& signatureText, const QString& error) {
                    if (!error.isEmpty()) {
                        finishCheck({Outcome::Failed, {}, error});
                        return;
                    }
                    // Malformed text gives an empty array here, which verify() rejects by its
                    // length.
                    const QByteArray signature =
                        decodeBase64Exactly(signatureText, Ed25519::signatureBytes);
                    if (!Ed25519::verify(feedBytes, signature, m_config.publicKey)) {
                        qCWarning(lcUpdate) << "the feed's signature does not match; ignored";
                        finishCheck({Outcome::Failed,
                                     {},
                                     tr("The update information is not signed by the makers of "
                                        "Cardwick and was ignored.")});
                        return;
                    }
                    QString reason;
                    const std::optional<UpdateFeed> feed =
                        parseUpdateFeed(feedBytes, feedUrl, &reason);
                    if (!feed) {
                        qCWarning(lcUpdate) << "the feed cannot be read:" << reason;
                        finishCheck(
                            {Outcome::Failed, {}, tr("The update information cannot be read.")});
                        return;
                    }
                    // A current version that does not parse, such as "dev", makes whatever the
                    // feed offers count as newer.
                    const bool newer = !isValidVersion(m_config.currentVersion) ||
                                       compareVersions(feed->version, m_config.currentVersion) > 0;
                    finishCheck({newer ? Outcome::Available : Outcome::UpToDate, *feed, {}});
                });
        });
}

void UpdateClient::download(const UpdateFeed& feed) {
    if (m_busy)
        return;
    const QString name = safeDownloadName(feed.fileUrl);
    // The feed comes from the caller, so the bounds are tested again here. The name becomes a file
    // name in the download folder, and the size becomes the limit of the fetch.
    if (name.isEmpty() || feed.fileSize < 1 || feed.fileSize > maxDownloadBytes) {
        qCWarning(lcUpdate) << "refused to download" << feed.fileUrl.toDisplayString();
        finishDownload({false, {}, tr("The update's file name is not acceptable.")});
        return;
    }
    m_busy = true;
    fetch(feed.fileUrl, feed.fileSize, true,
          [this, feed, name](const QByteArray& bytes, const QString& error) {
              if (!error.isEmpty()) {
                  finishDownload({false, {}, error});
                  return;
              }
              // fetch() already refuses a longer body, so the size test catches a shorter one.
              if (bytes.size() != feed.fileSize ||
                  !Ed25519::verify(bytes, feed.fileSignature, m_config.publicKey)) {
                  qCWarning(lcUpdate) << "the downloaded file's signature does not match;"
                                      << "it was not kept";
                  finishDownload({false,
                                  {},
                                  tr("The downloaded file is not signed by the makers of "
                                     "Cardwick and was not kept.")});
                  return;
              }
              QString keepError;
              const QString path = keepFile(name, bytes, &keepError);
              if (path.isEmpty()) {
                  finishDownload({false, {}, keepError});
                  return;
              }
              finishDownload({true, path, {}});
          });
}

// Returns the path of the kept file, or an empty string with `*error` set; `error` must not be
// null. If a candidate name already holds the same bytes, that file is returned and nothing is
// written.
QString UpdateClient::keepFile(const QString& name, const QByteArray& bytes, QString* error) const {
    const QDir folder(m_config.downloadFolder);
    // Creates the folder along with missing parents, and succeeds if it is already there.
    if (!folder.mkpath(u"."_s)) {
        qCWarning(lcUpdate) << "cannot create the download folder" << folder.path();
        *error = tr("Cannot write to %1.").arg(QDir::toNativeSeparators(folder.path()));
        return QString();
    }
    // Another file of that name is left alone: the new one gets a number.
    const QFileInfo plain(name);
    // For app-1.2.tar.gz the stem is app-1.2.tar and the suffix .gz, so the second candidate is
    // app-1.2.tar (2).gz.
    const QString stem = plain.completeBaseName();
    const QString suffix = plain.suffix().isEmpty() ? QString() : u"."_s + plain.suffix();
    QString path;
    // Tries the plain name, then the numbers 2 to 99. If none is free, `path` stays empty and the
    // write below fails.
    for (int n = 1; n < 100 && path.isEmpty(); ++n) {
        const QString candidate =
            folder.filePath(n == 1 ? name : u"%1 (%2)%3"_s.arg(stem).arg(n).arg(suffix));
        const QFileInfo info(candidate);
        // exists() follows links, so a dangling one would otherwise look like a free name.
        if (info.isSymLink())
            continue;
        if (info.exists()) {
            QFile existing(candidate);
            // The size is compared first, so that a file of another length need not be read.
            if (info.isFile() && info.size() == bytes.size() &&
                existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes)
                return candidate;
            continue;
        }
        path = candidate;
    }
    QSaveFile file(path);
    // Where no temporary file can be created, saving fails instead of writing straight to the
    // final name, which could leave half a file there.
    file.setDirectWriteFallback(false);
    // The bytes appear under `path` only when commit() renames the temporary file; a failed or
    // short write never gets that far. The empty path is tested first, before anything is opened.
    if (path.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() ||
        !file.commit()) {
        qCWarning(lcUpdate) << "cannot write the download to" << folder.path() << ":"
                            << file.errorString();
        *error = tr("Cannot write to %1.").arg(QDir::toNativeSeparators(folder.path()));
        return QString();
    }
    // Never executable, whatever the umask.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                    QFileDevice::ReadGroup | QFileDevice::ReadOther);
    return path;
}

void UpdateClient::finishCheck(CheckResult result) {
    // Cleared before the callback, so that onChecked can start a download straight away.
    m_busy = false;
    if (onChecked)
        onChecked(result);
}

void UpdateClient::finishDownload(DownloadResult result) {
    // Cleared first here too, so that onDownloaded can begin another operation.
    m_busy = false;
    if (onDownloaded)
        onDownloaded(result);
}
