#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

// The update feed: what the program learns about a newer version.
//
// The feed is one UTF-8 JSON object of at most `maxFeedBytes`:
//
//   {
//     "version":   "0.2.0",                    dotted numbers, 1 to 4 parts
//     "notes":     "What is new, plain text",  may be empty
//     "url":       "cardwick_0.2.0_amd64.deb", the file; absolute, or relative to the feed
//     "size":      1843212,                    the file's exact length in bytes
//     "signature": "base64…"                   Ed25519 signature of the file's bytes
//   }
//
// Beside it, at the feed's address with ".sig" appended, lies the detached
// Ed25519 signature (pure Ed25519, 64 bytes, in base64; white space around it
// is ignored) of the feed's exact bytes. The program checks that signature
// with the public key it was built with before it reads a byte of the feed, and
// the file's before it keeps the file. Unknown keys are ignored, so that a
// later feed can say more.
//
// Both addresses must be https://, or http:// to a loopback address (tests).
// The file's last path segment becomes its name in the download folder and is
// refused unless it is a plain file name (see `safeDownloadName`).
//
// To publish: sign the feed bytes and the file bytes with the private key, e.g.
//   cardwick-update-sign sign KEYFILE feed.json > feed.json.sig
struct UpdateFeed {
    QString version;
    QString notes;
    QUrl fileUrl;
    qint64 fileSize = 0;
    QByteArray fileSignature; // 64 bytes
};

inline constexpr qint64 maxFeedBytes = 64 * 1024;
inline constexpr qint64 maxSignatureBytes = 1024;
inline constexpr qint64 maxDownloadBytes = 512LL * 1024 * 1024;

// Reads an already verified feed; `feedUrl` resolves a relative file address.
// Returns nullopt and a short reason in `error` for anything malformed.
std::optional<UpdateFeed> parseUpdateFeed(const QByteArray& bytes, const QUrl& feedUrl,
                                          QString* error);

// A version is 1 to 4 dot-separated decimal numbers ("0.2", "1.10.3").
bool isValidVersion(const QString& version);
// <0, 0 or >0 as `a` is older than, the same as or newer than `b`; missing
// parts count as 0 ("1.2" == "1.2.0"). Both must be valid.
int compareVersions(const QString& a, const QString& b);

// An address the updater may fetch: https:// with a host, or http:// to a
// loopback IP address (127.0.0.0/8, ::1).
bool isAllowedUpdateUrl(const QUrl& url);

// The name a downloaded file gets: the address's last path segment when it is
// a plain file name (letters, digits, "._+~-", not starting with a dot, at
// most 128 characters), else an empty string.
QString safeDownloadName(const QUrl& url);

// Decodes base64 that must hold exactly `length` bytes; empty on failure.
QByteArray decodeBase64Exactly(QByteArrayView text, qsizetype length);
