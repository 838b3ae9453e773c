/*
 * Turns the bytes of a feed into an UpdateFeed or a reason for refusing it, and holds the rules
 * for versions, addresses, file names and base64 that this needs. parseUpdateFeed() tests the
 * fields in turn and stops at the first that breaks a rule, so a feed it returns has passed every
 * test. It does not look at who signed the bytes: that has to be settled before it is called.
 */
#include "UpdateFeed.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QRegularExpression>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// An empty list means that the text did not match. At most nine digits a part keep each number
// well within quint64.
QList<quint64> versionParts(const QString& version) {
    static const QRegularExpression pattern(u"^[0-9]{1,9}(\\.[0-9]{1,9}){0,3}$"_s);
    if (!pattern.match(version).hasMatch())
        return {};
    QList<quint64> parts;
    for (const QString& part : version.split(u'.'))
        parts.append(part.toULongLong());
    return parts;
}

// `error` may be null when the caller does not want the reason.
bool fail(QString* error, const QString& reason) {
    if (error)
        *error = reason;
    return false;
}

} // namespace

bool isValidVersion(const QString& version) {
    return !versionParts(version).isEmpty();
}

// Compares numbers, not text, and counts missing parts as 0: 1.10 is above 1.9, and 1.2 equals
// 1.2.0. An invalid version has no parts and so compares like 0; test isValidVersion() first where
// that matters.
int compareVersions(const QString& a, const QString& b) {
    const QList<quint64> pa = versionParts(a);
    const QList<quint64> pb = versionParts(b);
    for (qsizetype i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const quint64 x = i < pa.size() ? pa[i] : 0;
        const quint64 y = i < pb.size() ? pb[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

bool isAllowedUpdateUrl(const QUrl& url) {
    // User info is refused because text before the @ can pass for the host.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    if (url.scheme() == u"https")
        return true;
    if (url.scheme() != u"http")
        return false;
    // An IP literal only: a name could resolve anywhere.
    const QHostAddress address(url.host());
    // Even localhost is refused: as a name it leaves the address null.
    return !address.isNull() && address.isLoopback();
}

QString safeDownloadName(const QUrl& url) {
    // The segment is taken from the encoded path, so that an encoded "/"
    // stays inside it and is refused below instead of making a new segment.
    const QString encoded = url.path(QUrl::FullyEncoded);
    const QString segment = encoded.mid(encoded.lastIndexOf(u'/') + 1);
    const QString name = QUrl::fromPercentEncoding(segment.toUtf8());
    // The first character cannot be a dot, which rules out ".", ".." and hidden files. A path
    // ending in a slash gives an empty name, which fails too.
    static const QRegularExpression plain(u"^[A-Za-z0-9_+~-][A-Za-z0-9._+~-]{0,127}$"_s);
    if (!plain.match(name).hasMatch())
        return QString();
    return name;
}

// Bad base64 and a wrong length both give an empty array, so for a `length` above 0 an empty
// result means failure. Surrounding whitespace, such as a final newline, is dropped first because
// the strict decoder would stop at it.
QByteArray decodeBase64Exactly(QByteArrayView text, qsizetype length) {
    const auto decoded = QByteArray::fromBase64Encoding(text.trimmed().toByteArray(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != length)
        return QByteArray();
    return decoded.decoded;
}

std::optional<UpdateFeed> parseUpdateFeed(const QByteArray& bytes, const QUrl& feedUrl,
                                          QString* error) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        fail(error, u"the feed is not a JSON object"_s);
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    UpdateFeed feed;

    const QJsonValue version = object.value(u"version");
    if (!version.isString() || !isValidVersion(version.toString())) {
        fail(error, u"the feed has no valid \"version\""_s);
        return std::nullopt;
    }
    feed.version = version.toString();

    const QJsonValue notes = object.value(u"notes");
    // The notes may be missing and are then empty, but a JSON null is refused.
    if (!notes.isUndefined() && !notes.isString()) {
        fail(error, u"the feed's \"notes\" is not a string"_s);
        return std::nullopt;
    }
    feed.notes = notes.toString();

    const QJsonValue url = object.value(u"url");
    if (!url.isString() || url.toString().isEmpty()) {
        fail(error, u"the feed has no \"url\""_s);
        return std::nullopt;
    }
    // A relative "url" is completed from the feed's address, and the tests below apply to the
    // result.
    feed.fileUrl = feedUrl.resolved(QUrl(url.toString(), QUrl::StrictMode));
    if (!isAllowedUpdateUrl(feed.fileUrl)) {
        fail(error, u"the feed's \"url\" is neither https:// nor loopback http://"_s);
        return std::nullopt;
    }
    if (safeDownloadName(feed.fileUrl).isEmpty()) {
        fail(error, u"the feed's \"url\" does not end in a plain file name"_s);
        return std::nullopt;
    }

    const QJsonValue size = object.value(u"size");
    const double sizeValue = size.toDouble(-1);
    // A fraction such as 10.5 fails the floor() test. The bounds are tested before the conversion
    // to qint64, which is undefined for a double out of its range.
    if (!size.isDouble() || sizeValue < 1 || sizeValue > double(maxDownloadBytes) ||
        std::floor(sizeValue) != sizeValue) {
        fail(error, u"the feed's \"size\" is not a whole number of bytes within bounds"_s);
        return std::nullopt;
    }
    feed.fileSize = qint64(sizeValue);

    const QJsonValue signature = object.value(u"signature");
    // Kept as raw bytes, the form in which UpdateClient::download() hands it to Ed25519::verify()
    // with the downloaded file.
    feed.fileSignature = decodeBase64Exactly(signature.toString().toLatin1(), 64);
    if (!signature.isString() || feed.fileSignature.isEmpty()) {
        fail(error, u"the feed's \"signature\" is not 64 bytes of base64"_s);
        return std::nullopt;
    }
    return feed;
}
