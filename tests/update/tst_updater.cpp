// The updater against an HTTP server on loopback that the test runs in
// process, with a key pair the test makes: signed and tampered feeds, older
// and newer versions, malformed feeds, downloads with good and bad signatures,
// and file names that try to leave the download folder.
#include "UpdateClient.h"
#include "UpdateDialog.h"
#include "UpdateFeed.h"
#include "Updater.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <sodium.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// The buffers get their full length first, because libsodium writes through the bare pointers and
// cannot check the room behind them. Each construction makes a new random pair.
struct KeyPair {
    QByteArray publicKey{crypto_sign_PUBLICKEYBYTES, '\0'};
    QByteArray secretKey{crypto_sign_SECRETKEYBYTES, '\0'};
    KeyPair() {
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                            reinterpret_cast<unsigned char*>(secretKey.data()));
    }
    // Returns the raw signature apart from the message, so callers encode it as Base64 where a
    // feed or .sig file needs text. The null argument is the optional output for the signature's
    // length, which is fixed.
    QByteArray sign(const QByteArray& message) const {
        QByteArray signature(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(message.constData()),
                             message.size(),
                             reinterpret_cast<const unsigned char*>(secretKey.constData()));
        return signature;
    }
};

// Serves fixed answers by path, one request per connection.
class LoopbackServer final : public QObject {
public:
    // Tests fill this by position, as in {200, body, {}}, so the order of the fields matters.
    // Fields left out keep their defaults, and an empty location sends no Location header.
    struct Answer {
        int status = 200;
        QByteArray body;
        QByteArray location;
        bool silent = false; // never answers
    };

    // Without a port given, the system picks a free one, which url() reads back. The server lives
    // on the test's own thread, so it answers only while an event loop runs, as in the QTRY
    // macros.
    LoopbackServer() {
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so the loop empties the queue.
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }

    // Uses the numeric address because plain http is allowed for loopback addresses but not for
    // the name localhost, as allowedUrl_data() shows. The path must begin with a slash.
    QUrl url(const QString& path) const {
        return QUrl(u"http://127.0.0.1:%1%2"_s.arg(m_server.serverPort()).arg(path));
    }
    // A second answer for the same path replaces the first. The key is compared with the request
    // target as sent, so a query would be part of it.
    void set(const QByteArray& path, Answer answer) { m_answers.insert(path, std::move(answer)); }
    // Paths in order of arrival, including those answered with 404 or not at all. Tests use it to
    // prove that something was or was not fetched.
    QList<QByteArray> requested;

private:
    void serve(QTcpSocket* socket) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            // A request may arrive in pieces, so its bytes are gathered per socket until the blank
            // line that ends the headers.
            QByteArray& head = m_heads[socket];
            head += socket->readAll();
            if (!head.contains("\r\n\r\n"))
                return;
            // The request line reads like "GET /feed.json HTTP/1.1", so the part at index 1 is the
            // path. It is a copy, which matters because the next line destroys what head refers
            // to.
            const QByteArray path = head.split(' ').value(1);
            m_heads.remove(socket);
            requested.append(path);
            // A path that no test has set gets a 404. The "no signature" row depends on this for
            // its missing .sig file.
            const Answer answer = m_answers.value(path, Answer{404, "not here", {}});
            // The socket stays open without a reply, which keeps the client waiting for as long as
            // the test wants.
            if (answer.silent)
                return;
            const QByteArray reason = answer.status == 200   ? "OK"
                                      : answer.status == 302 ? "Found"
                                                             : "Not Found";
            QByteArray reply =
                "HTTP/1.1 " + QByteArray::number(answer.status) + " " + reason + "\r\n";
            if (!answer.location.isEmpty())
                reply += "Location: " + answer.location + "\r\n";
            reply += "Content-Length: " + QByteArray::number(answer.body.size()) +
                     "\r\nConnection: close\r\n\r\n" + answer.body;
            socket->write(reply);
            // Closes only after the bytes just queued have been written, so the reply is not cut
            // short.
            socket->disconnectFromHost();
        });
    }

    QTcpServer m_server;
    QHash<QByteArray, Answer> m_answers;
    QHash<QTcpSocket*, QByteArray> m_heads;
};

// Of the file only its size goes into the feed; fileSig is the raw signature and is encoded here.
// The default url is relative and is resolved against the feed's address: served from
// /u/feed.json, it points to /u/cardwick_9.0.0_amd64.deb.
QByteArray feedJson(const QString& version, const QByteArray& file, const QByteArray& fileSig,
                    const QString& url = u"cardwick_9.0.0_amd64.deb"_s) {
    QJsonObject feed{{u"version"_s, version},
                     {u"notes"_s, u"Cards remember their colour."_s},
                     {u"url"_s, url},
                     {u"size"_s, double(file.size())},
                     {u"signature"_s, QString::fromLatin1(fileSig.toBase64())}};
    return QJsonDocument(feed).toJson();
}

// Starts like a Debian package and is then padding, 4024 bytes in all. The tests look only at its
// size, its signature and its exact bytes, so it need not be installable.
const QByteArray fileBytes = QByteArray("!<arch>\ndebian-binary   ") + QByteArray(4000, 'x');

} // namespace

// The keys last for the whole run, while the server and the download folder are replaced before
// each test and each data row. Qt Test calls a _data function after initTestCase() but before
// init(), so such a function may use the keys but must not touch the server.
class TestUpdater final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void compareVersions_data();
    void compareVersions();
    void safeDownloadName_data();
    void safeDownloadName();
    void allowedUrl_data();
    void allowedUrl();

    void check_data();
    void check();
    void refusesUnsafeAddresses_data();
    void refusesUnsafeAddresses();

    void download_data();
    void download();
    void downloadKeepsAnotherFileOfTheSameName();

    void publishingToolSignsWhatTheUpdaterAccepts();

    void dialogOffersAndOpensTheDownload();
    void dialogSaysUpToDate();
    void dialogWithoutFeedNamesThePackageManager();
    void destroyedWhileChecking();

private:
    // Needs init() to have run, since it reads the folder's path. An empty feedUrl stands for a
    // build without a feed, as dialogWithoutFeedNamesThePackageManager() uses it.
    UpdateConfig config(const QUrl& feedUrl, const QString& current = u"1.0.0"_s) const {
        UpdateConfig c;
        c.feedUrl = feedUrl;
        c.publicKey = m_keys.publicKey;
        c.currentVersion = current;
        c.downloadFolder = m_downloads->path();
        return c;
    }
    std::optional<UpdateClient::CheckResult> runCheck(UpdateClient& client);

    KeyPair m_keys;
    // Makes signatures that are well formed but come from a key the client was not given.
    KeyPair m_otherKeys;
    std::unique_ptr<LoopbackServer> m_server;
    std::unique_ptr<QTemporaryDir> m_downloads;
};

void TestUpdater::initTestCase() {
    // Returns 0 the first time and 1 when the library is already set up, so only a negative result
    // is a failure.
    QVERIFY(sodium_init() >= 0);
    // The members were first filled when the test object was built, before sodium_init() had run.
    // These pairs replace them.
    m_keys = KeyPair();
    m_otherKeys = KeyPair();
}

// A new server has a new port, no answers and an empty request list, so no row can see what an
// earlier one served or downloaded.
void TestUpdater::init() {
    m_server = std::make_unique<LoopbackServer>();
    m_downloads = std::make_unique<QTemporaryDir>();
    QVERIFY(m_downloads->isValid());
}

void TestUpdater::compareVersions_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("order");
    QTest::newRow("equal") << u"1.2.3"_s << u"1.2.3"_s << 0;
    QTest::newRow("missing part is zero") << u"1.2"_s << u"1.2.0"_s << 0;
    // As numbers 10 is greater than 9, while a text comparison would put "1.10" before "1.9".
    QTest::newRow("numeric, not text") << u"1.10"_s << u"1.9"_s << 1;
    QTest::newRow("older major") << u"0.9.9"_s << u"1.0"_s << -1;
    QTest::newRow("fourth part") << u"1.0.0.1"_s << u"1.0"_s << 1;
}

void TestUpdater::compareVersions() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    // Only the sign of the result counts, so any positive number becomes 1 and any negative one
    // -1. The second line swaps the arguments and expects the opposite sign. The leading :: is
    // needed because the test slot of the same name hides the free function.
    QCOMPARE(std::clamp(::compareVersions(a, b), -1, 1), order);
    QCOMPARE(std::clamp(::compareVersions(b, a), -1, 1), -order);
}

// An empty name means that the address is refused.
void TestUpdater::safeDownloadName_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");
    QTest::newRow("package") << u"https://h/d/cardwick_0.2.0_amd64.deb"_s
                             << u"cardwick_0.2.0_amd64.deb"_s;
    QTest::newRow("query ignored") << u"https://h/d/a.deb?x=../y"_s << u"a.deb"_s;
    QTest::newRow("dot dot") << u"https://h/d/.."_s << QString();
    // The check must look at the decoded name: %2F becomes a slash, so this would be
    // ../../.bashrc. The rows with %2E, %5C and %00 hide dots, backslashes and a NUL byte in the
    // same way.
    QTest::newRow("encoded slash") << u"https://h/d/..%2F..%2F.bashrc"_s << QString();
    QTest::newRow("encoded dot dot") << u"https://h/d/%2E%2E"_s << QString();
    QTest::newRow("hidden file") << u"https://h/d/.profile"_s << QString();
    QTest::newRow("backslash") << u"https://h/d/a%5C..%5Cb.deb"_s << QString();
    QTest::newRow("no name") << u"https://h/d/"_s << QString();
    QTest::newRow("nul") << u"https://h/d/a%00.deb"_s << QString();
    QTest::newRow("too long") << u"https://h/"_s + QString(129, u'a') << QString();
}

void TestUpdater::safeDownloadName() {
    QFETCH(QString, url);
    QFETCH(QString, name);
    QCOMPARE(::safeDownloadName(QUrl(url)), name);
}

void TestUpdater::allowedUrl_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("https") << u"https://updates.example.org/feed.json"_s << true;
    QTest::newRow("http remote") << u"http://updates.example.org/feed.json"_s << false;
    QTest::newRow("http loopback") << u"http://127.0.0.1:8000/feed.json"_s << true;
    QTest::newRow("http loopback v6") << u"http://[::1]:8000/feed.json"_s << true;
    QTest::newRow("http localhost name") << u"http://localhost/feed.json"_s << false;
    QTest::newRow("file") << u"file:///etc/passwd"_s << false;
    QTest::newRow("https with login") << u"https://u:p@h/feed.json"_s << false;
}

void TestUpdater::allowedUrl() {
    QFETCH(QString, url);
    QFETCH(bool, allowed);
    QCOMPARE(isAllowedUpdateUrl(QUrl(url)), allowed);
}

// Runs one check to its end and returns the result, or an empty optional when none came within 20
// seconds. Callers must therefore verify the optional before they read it.
std::optional<UpdateClient::CheckResult> TestUpdater::runCheck(UpdateClient& client) {
    std::optional<UpdateClient::CheckResult> result;
    client.onChecked = [&result](const UpdateClient::CheckResult& r) { result = r; };
    client.check();
    // On failure the macro executes a bare return, which would not compile in a function that
    // returns a value. The lambda gives it a void function to leave.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 20000); }();
    return result;
}

void TestUpdater::check_data() {
    QTest::addColumn<QByteArray>("feed");
    QTest::addColumn<QString>("signedBy"); // good, other, tampered, garbage, none
    QTest::addColumn<QString>("current");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("errorHas");

    // There is no server yet when the rows are built, so its port is unknown. The feeds get by
    // with a relative file address.
    const QByteArray fileSig = m_keys.sign(fileBytes);
    const QByteArray newer = feedJson(u"1.1.0"_s, fileBytes, fileSig);
    const int available = int(UpdateClient::Outcome::Available);
    const int upToDate = int(UpdateClient::Outcome::UpToDate);
    const int failed = int(UpdateClient::Outcome::Failed);

    QTest::newRow("newer") << newer << u"good"_s << u"1.0.0"_s << available << QString();
    QTest::newRow("newer, fourth part") << feedJson(u"1.0.0.1"_s, fileBytes, fileSig) << u"good"_s
                                        << u"1.0"_s << available << QString();
    // The feed offers 1.1.0 and the running version is 1.1, which are equal because a missing part
    // counts as zero.
    QTest::newRow("same") << newer << u"good"_s << u"1.1"_s << upToDate << QString();
    QTest::newRow("older") << feedJson(u"0.9.12"_s, fileBytes, fileSig) << u"good"_s << u"1.0.0"_s
                           << upToDate << QString();
    QTest::newRow("signed by another key")
        << newer << u"other"_s << u"1.0.0"_s << failed << u"not signed"_s;
    QTest::newRow("changed after signing")
        << newer << u"tampered"_s << u"1.0.0"_s << failed << u"not signed"_s;
    QTest::newRow("signature not base64")
        << newer << u"garbage"_s << u"1.0.0"_s << failed << u"not signed"_s;
    QTest::newRow("no signature") << newer << u"none"_s << u"1.0.0"_s << failed << u"Not Found"_s;
    // From here on the feeds carry a good signature, so these rows must fail on their content:
    // signed by the right key does not mean accepted.
    QTest::newRow("not JSON") << QByteArray("{\"version\": \"2.0\",") << u"good"_s << u"1.0.0"_s
                              << failed << u"cannot be read"_s;
    QTest::newRow("array") << QByteArray("[]") << u"good"_s << u"1.0.0"_s << failed
                           << u"cannot be read"_s;
    QTest::newRow("version not numbers") << feedJson(u"2.0-beta"_s, fileBytes, fileSig) << u"good"_s
                                         << u"1.0.0"_s << failed << u"cannot be read"_s;
    QTest::newRow("file over remote http")
        << feedJson(u"2.0"_s, fileBytes, fileSig, u"http://updates.example.org/c.deb"_s)
        << u"good"_s << u"1.0.0"_s << failed << u"cannot be read"_s;
    // The name decodes to ../../.profile, so the whole feed is refused at the check, before any
    // download could use it.
    QTest::newRow("file name leaves the folder")
        << feedJson(u"2.0"_s, fileBytes, fileSig, u"..%2F..%2F.profile"_s) << u"good"_s
        << u"1.0.0"_s << failed << u"cannot be read"_s;
    // Cuts the signature of 64 bytes to 32, which is still valid Base64. Only a check of the
    // decoded length can catch it.
    QTest::newRow("file signature too short")
        << feedJson(u"2.0"_s, fileBytes, fileSig.left(32)) << u"good"_s << u"1.0.0"_s << failed
        << u"cannot be read"_s;
}

void TestUpdater::check() {
    QFETCH(QByteArray, feed);
    QFETCH(QString, signedBy);
    QFETCH(QString, current);
    QFETCH(int, outcome);
    QFETCH(QString, errorHas);

    QByteArray served = feed;
    // The line break at the end is there on purpose, as a signature file written by a tool may end
    // with one. The client has to accept it.
    QByteArray signature = m_keys.sign(feed).toBase64() + "\n";
    if (signedBy == u"other")
        signature = m_otherKeys.sign(feed).toBase64();
    else if (signedBy == u"tampered")
        served.replace("1.1.0", "9.1.0");
    else if (signedBy == u"garbage")
        signature = "not a signature";
    m_server->set("/feed.json", {200, served, {}});
    if (signedBy != u"none")
        m_server->set("/feed.json.sig", {200, signature, {}});

    UpdateClient client(config(m_server->url(u"/feed.json"_s), current));
    const auto result = runCheck(client);
    QVERIFY(result);
    QCOMPARE(int(result->outcome), outcome);
    // Rows that expect no error leave errorHas empty, and every string contains the empty one, so
    // this line then passes.
    QVERIFY2(result->error.contains(errorHas), qPrintable(result->error));
    if (outcome == int(UpdateClient::Outcome::Available)) {
        QCOMPARE(result->feed.notes, u"Cards remember their colour."_s);
        // Shows the relative address from the feed resolved against the feed's own address.
        QCOMPARE(result->feed.fileUrl, m_server->url(u"/cardwick_9.0.0_amd64.deb"_s));
        QCOMPARE(result->feed.fileSize, fileBytes.size());
    }
    // Whatever its outcome, a check alone must leave nothing in the download folder.
    QVERIFY(QDir(m_downloads->path()).isEmpty());
}

void TestUpdater::refusesUnsafeAddresses_data() {
    QTest::addColumn<QString>("feedPath");
    QTest::newRow("feed over remote http") << u"http://192.0.2.7/feed.json"_s;
    QTest::newRow("redirect to remote http") << u"/moved.json"_s;
}

void TestUpdater::refusesUnsafeAddresses() {
    QFETCH(QString, feedPath);
    // The first address is on loopback and allowed, and the redirect leads to remote plain http.
    // Checking only the configured address would let this through.
    m_server->set("/moved.json", {302, {}, "http://192.0.2.7/feed.json"});
    // The port is not known when the rows are made, so a row that starts with a slash is completed
    // here.
    const QUrl feedUrl = feedPath.startsWith(u'/') ? m_server->url(feedPath) : QUrl(feedPath);
    UpdateClient client(config(feedUrl));
    const auto result = runCheck(client);
    QVERIFY(result);
    QCOMPARE(result->outcome, UpdateClient::Outcome::Failed);
    QVERIFY2(result->error.contains(u"secure"_s), qPrintable(result->error));
}

void TestUpdater::download_data() {
    QTest::addColumn<QByteArray>("served");
    QTest::addColumn<qint64>("announcedSize");
    QTest::addColumn<bool>("goodSignature");
    QTest::addColumn<bool>("kept");
    QTest::newRow("verified") << fileBytes << qint64(fileBytes.size()) << true << true;
    QTest::newRow("signed by another key")
        << fileBytes << qint64(fileBytes.size()) << false << false;
    // The signature covers only the 4024 announced bytes, while 4028 are served. Cutting the body
    // to the announced size would make the signature fit, so the extra length itself must be
    // refused.
    QTest::newRow("longer than announced")
        << fileBytes + "tail" << qint64(fileBytes.size()) << true << false;
    // Here the bytes match their signature and only the announced size, 4025, is one too many. The
    // download must fail all the same.
    QTest::newRow("shorter than announced")
        << fileBytes << qint64(fileBytes.size() + 1) << true << false;
}

void TestUpdater::download() {
    QFETCH(QByteArray, served);
    QFETCH(qint64, announcedSize);
    QFETCH(bool, goodSignature);
    QFETCH(bool, kept);
    m_server->set("/files/cardwick_9.0.0_amd64.deb", {200, served, {}});

    UpdateClient client(config(m_server->url(u"/feed.json"_s)));
    // The feed is filled in by hand, so download() is tested without a check before it. Its own
    // tests of size and signature are all that decide the result.
    UpdateFeed feed;
    feed.version = u"9.0.0"_s;
    feed.fileUrl = m_server->url(u"/files/cardwick_9.0.0_amd64.deb"_s);
    feed.fileSize = announcedSize;
    // Signs fileBytes and not what is served, so in the row with a tail the signature belongs to
    // the shorter file.
    feed.fileSignature = (goodSignature ? m_keys : m_otherKeys).sign(fileBytes);
    std::optional<UpdateClient::DownloadResult> result;
    client.onDownloaded = [&result](const UpdateClient::DownloadResult& r) { result = r; };
    client.download(feed);
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 20000);

    QCOMPARE(result->ok, kept);
    // Hidden files are listed too, so a partial download left under a name with a leading dot
    // would show up.
    const QStringList files = QDir(m_downloads->path()).entryList(QDir::Files | QDir::Hidden);
    if (!kept) {
        QVERIFY(files.isEmpty());
        QVERIFY(!result->error.isEmpty());
        return;
    }
    QCOMPARE(files, QStringList{u"cardwick_9.0.0_amd64.deb"_s});
    QCOMPARE(result->path, QDir(m_downloads->path()).filePath(files[0]));
    QFile file(result->path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), fileBytes);
    // The mask picks out the three execute bits and write access for others; none of them may be
    // set on the stored file.
    QCOMPARE(file.permissions() & (QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                   QFileDevice::ExeOther | QFileDevice::WriteOther),
             QFileDevice::Permissions());
}

void TestUpdater::downloadKeepsAnotherFileOfTheSameName() {
    m_server->set("/c.deb", {200, fileBytes, {}});
    // A file with the name of the download is already there. It must keep its content, and the
    // download takes the next free name, "c (2).deb".
    const QString mine = QDir(m_downloads->path()).filePath(u"c.deb"_s);
    {
        QFile file(mine);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("the user's own file");
    }
    UpdateClient client(config(m_server->url(u"/feed.json"_s)));
    // Filled by position: version, empty notes, file address, size and raw signature.
    UpdateFeed feed{
        u"9.0"_s, {}, m_server->url(u"/c.deb"_s), fileBytes.size(), m_keys.sign(fileBytes)};
    std::optional<UpdateClient::DownloadResult> result;
    client.onDownloaded = [&result](const UpdateClient::DownloadResult& r) { result = r; };
    client.download(feed);
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 20000);
    QVERIFY(result->ok);
    QCOMPARE(QFileInfo(result->path).fileName(), u"c (2).deb"_s);
    QFile file(mine);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("the user's own file"));
}

// Takes the publisher's path from end to end: the tool makes a key and signs the file and the
// feed, and the client must accept both. It catches any difference between the two in key format,
// encoding or the bytes that are signed.
void TestUpdater::publishingToolSignsWhatTheUpdaterAccepts() {
    QTemporaryDir work;
    // A tool that hangs, crashes or exits with an error yields an empty result, which the checks
    // further on turn into a failure. Trimming removes the line break after the printed key or
    // signature.
    const auto run = [](const QStringList& arguments) {
        QProcess tool;
        tool.start(QStringLiteral(CARDWICK_UPDATE_SIGN), arguments);
        if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit ||
            tool.exitCode() != 0)
            return QByteArray();
        return tool.readAllStandardOutput().trimmed();
    };
    const QString secret = work.filePath(u"secret"_s);
    const QByteArray publicKey = run({u"keygen"_s, secret});
    QVERIFY(!publicKey.isEmpty());
    // Takes the owner's read and write bits away and expects nothing to be left, so the secret key
    // is closed to the group and to others. Qt reports the current user's rights separately, which
    // is why the User bits are removed as well.
    QCOMPARE(QFileInfo(secret).permissions() &
                 ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
             QFileDevice::Permissions());

    const QString filePath = work.filePath(u"c.deb"_s);
    {
        QFile file(filePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(fileBytes);
    }
    // The tool prints Base64, while feedJson() expects raw bytes and encodes them again, hence the
    // decoding below.
    const QByteArray fileSig = run({u"sign"_s, secret, filePath});
    const QByteArray feed =
        feedJson(u"2.0"_s, fileBytes, QByteArray::fromBase64(fileSig), u"c.deb"_s);
    // The feed goes to disk because the tool signs files. The server must send exactly these
    // bytes, since any reformatting would break the signature.
    const QString feedPath = work.filePath(u"feed.json"_s);
    {
        QFile file(feedPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(feed);
    }
    m_server->set("/feed.json", {200, feed, {}});
    m_server->set("/feed.json.sig", {200, run({u"sign"_s, secret, feedPath}), {}});
    m_server->set("/c.deb", {200, fileBytes, {}});

    UpdateConfig c = config(m_server->url(u"/feed.json"_s));
    // The client must trust the key just made instead of the test's own pair. The text has to
    // decode to exactly 32 bytes, the length of an Ed25519 public key.
    c.publicKey = decodeBase64Exactly(publicKey, 32);
    UpdateClient client(c);
    const auto result = runCheck(client);
    QVERIFY(result);
    QCOMPARE(result->outcome, UpdateClient::Outcome::Available);
    std::optional<UpdateClient::DownloadResult> downloaded;
    client.onDownloaded = [&downloaded](const UpdateClient::DownloadResult& r) { downloaded = r; };
    client.download(result->feed);
    QTRY_VERIFY_WITH_TIMEOUT(downloaded.has_value(), 20000);
    QVERIFY2(downloaded->ok, qPrintable(downloaded->error));
}

void TestUpdater::dialogOffersAndOpensTheDownload() {
    const QByteArray feed = feedJson(u"1.1.0"_s, fileBytes, m_keys.sign(fileBytes));
    // The feed lies in a subfolder, so the file is found only if its relative address is resolved
    // against /u/ and not against the server's root.
    m_server->set("/u/feed.json", {200, feed, {}});
    m_server->set("/u/feed.json.sig", {200, m_keys.sign(feed).toBase64(), {}});
    m_server->set("/u/cardwick_9.0.0_amd64.deb", {200, fileBytes, {}});

    Updater updater(config(m_server->url(u"/u/feed.json"_s)));
    QStringList opened;
    // Stands in for opening the file on the desktop, so no other program starts; returning true
    // reports success.
    updater.openDownload = [&opened](const QString& path) {
        opened.append(path);
        return true;
    };
    updater.checkForUpdates();
    UpdateDialog* dialog = updater.dialog();
    QVERIFY(dialog && dialog->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(dialog->heading(), u"Cardwick 1.1.0 is available."_s, 20000);
    QCOMPARE(dialog->notes(), u"Cards remember their colour."_s);
    QVERIFY(dialog->downloadButton()->isVisible());
    // Nothing is fetched until the user asks.
    QVERIFY(!m_server->requested.contains("/u/cardwick_9.0.0_amd64.deb"));

    // The click starts both steps: the file is fetched and verified, then handed to openDownload
    // once, with its path in the download folder.
    dialog->downloadButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 20000);
    QCOMPARE(opened[0], QDir(m_downloads->path()).filePath(u"cardwick_9.0.0_amd64.deb"_s));
    QCOMPARE(dialog->heading(), u"The update has been downloaded."_s);

    // The same window answers the next check.
    updater.checkForUpdates();
    QCOMPARE(updater.dialog(), dialog);
    QTRY_COMPARE_WITH_TIMEOUT(dialog->heading(), u"Cardwick 1.1.0 is available."_s, 20000);
}

void TestUpdater::dialogSaysUpToDate() {
    // The feed offers 1.0.0, which is also the current version that config() sets by default.
    const QByteArray feed = feedJson(u"1.0.0"_s, fileBytes, m_keys.sign(fileBytes));
    m_server->set("/feed.json", {200, feed, {}});
    m_server->set("/feed.json.sig", {200, m_keys.sign(feed).toBase64(), {}});
    Updater updater(config(m_server->url(u"/feed.json"_s)));
    updater.checkForUpdates();
    QTRY_COMPARE_WITH_TIMEOUT(updater.dialog()->heading(), u"You're up to date."_s, 20000);
    QVERIFY(!updater.dialog()->downloadButton()->isVisible());
}

void TestUpdater::dialogWithoutFeedNamesThePackageManager() {
    Updater updater(config(QUrl()));
    updater.checkForUpdates();
    // Compared without waiting, so checkForUpdates() must set this heading before it returns.
    QCOMPARE(updater.dialog()->heading(), u"Updates come from your system's package manager."_s);
    QVERIFY(m_server->requested.isEmpty());
}

void TestUpdater::destroyedWhileChecking() {
    // The last field makes the server take the request and stay silent, so the check cannot end by
    // itself.
    m_server->set("/feed.json", {200, {}, {}, true});
    auto updater = std::make_unique<Updater>(config(m_server->url(u"/feed.json"_s)));
    updater->checkForUpdates();
    // Waits until the request has reached the server. Destroying the updater earlier might not
    // catch it with a reply outstanding.
    QTRY_VERIFY(m_server->requested.contains("/feed.json"));
    QVERIFY(updater->client().isBusy());
    updater.reset(); // the reply is cut off; nothing runs into the gone updater
}

// The dialogs are widgets, so this main creates a full QApplication, which needs a display or a
// platform plugin such as offscreen.
QTEST_MAIN(TestUpdater)
#include "tst_updater.moc"
