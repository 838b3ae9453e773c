/*
 * Tests the hand-over between launches of one program, where the first launch serves a local
 * socket and later ones send it a request, and the lock that admits one owner to a document
 * folder. Requests are checked as text, then over real sockets in temporary folders, then between
 * separate processes. An instance answers from the Qt event loop, so a test that serves one in its
 * own thread has to keep that loop running while the client's blocking call runs on another. For
 * the race test this executable starts itself with a special argument and reports its role on
 * standard output.
 */
#include "DocumentLock.h"
#include "SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Upper bound in milliseconds for steps that normally end much sooner; the loops and QTRY checks
// leave as soon as their condition holds, so a large value costs time just on failure.
constexpr int waitMs = 10000;

// lstat looks at a symbolic link itself, so a link in place of a folder would yield its own mode
// and not the target's. The mask drops the file type and keeps the permission, set-id and sticky
// bits; a path that cannot be examined gives 0.
mode_t modeOf(const QString& path) {
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A raw client: connects, sends `bytes`, and tells whether the instance
// closed the connection (with nothing sent back) within `waitMs`.
bool closedWithoutAnswer(const QString& path, const QByteArray& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        // Being unable to connect is not the same as being dropped, so it does not count as
        // closed.
        return false;
    }
    // Empty input sends nothing, which makes a silent peer. MSG_NOSIGNAL turns a write to an
    // already closed connection into an error instead of a SIGPIPE that would end the test.
    if (!bytes.isEmpty())
        ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
    bool closed = false;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < waitMs) {
        // The instance lives in this thread, so without these event rounds it would neither accept
        // the connection nor run its read timeout.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, 10) > 0) {
            char buffer[16];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            // End of stream gives 0. ECONNRESET also means closed: Linux reports it when the other
            // end closes a local socket with unread bytes still queued, as can happen with an
            // oversized line. Received bytes leave this false.
            closed = n == 0 || (n < 0 && errno == ECONNRESET);
            break;
        }
    }
    ::close(fd);
    return closed;
}

// The second launch's blocking call, on a thread of its own while this one
// serves the instance.
SingleInstance::Reach reachFromAnotherThread(const QString& path, const ReopenRequest& request) {
    // The lambda's references stay valid because this function does not return before the future
    // is ready. Calling sendReopen directly would block the thread whose event loop has to answer
    // it.
    std::future<SingleInstance::Reach> reach =
        std::async(std::launch::async, [&] { return SingleInstance::sendReopen(path, request); });
    while (reach.wait_for(0ms) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return reach.get();
}

// One launch, in a process of its own: says what it became, and as the
// instance says each reopen it serves until its input closes.
int runClaimHelper(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // argv[2] exists because main comes here just for three arguments.
    SingleInstance instance(QString::fromLocal8Bit(argv[2]));
    // Set before the claim, so a request arriving right after it finds a handler.
    instance.onReopen = [](const ReopenRequest&) {
        std::fputs("reopen\n", stdout);
        // Standard output is a pipe under the race test and so fully buffered; without the flush
        // the parent would wait for text that stays in this process.
        std::fflush(stdout);
    };
    const SingleInstance::Claim claim = instance.claim({});
    // Indexed by the enum's value, so the order has to match the enumerators of
    // SingleInstance::Claim.
    const char* names[] = {"primary", "secondary", "noanswer", "failed"};
    std::printf("%s\n", names[int(claim)]);
    std::fflush(stdout);
    if (claim != SingleInstance::Claim::Primary)
        return 0;
    // End of input is the parent's signal to stop: read then returns 0 and the loop quits, while a
    // byte that does arrive is consumed and ignored. Returning normally destroys the instance,
    // which the parent's check for a removed socket depends on.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [] {
        char byte;
        if (::read(STDIN_FILENO, &byte, 1) <= 0)
            QCoreApplication::quit();
    });
    return app.exec();
}

} // namespace

// Qt Test calls the private slots in order of declaration and runs a slot that has a _data twin
// once per row, so the column names there have to match the QFETCH names.
class TestSingleInstance final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void requestLines_data();
    void requestLines();
    void timestampFromStartupId_data();
    void timestampFromStartupId();
    void socketPathRule_data();
    void socketPathRule();

    void aSecondLaunchHandsItsRequestOver();
    void aMissingInstanceFailsAtOnce();
    void badPeersAreDroppedWithoutEffect_data();
    void badPeersAreDroppedWithoutEffect();
    void aCrashedInstancesSocketIsTakenOver();
    void racingLaunchesLeaveOneInstance_data();
    void racingLaunchesLeaveOneInstance();
    void theDocumentLockAdmitsOneOwner();
    void theDocumentLockTakesNoStandIn();
};

// For a line marked invalid, the last three columns are fillers, as requestLines returns before
// comparing them.
void TestSingleInstance::requestLines_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<QByteArray>("startup");
    QTest::addColumn<bool>("summon");
    // Sits exactly at the limit; the too-long row adds one more character to it.
    const QByteArray longValue(ReopenRequest::maxValueLength, 'a');
    QTest::newRow("bare") << "reopen\n"_ba << true << QByteArray() << QByteArray() << false;
    QTest::newRow("summon") << "summon\n"_ba << true << QByteArray() << QByteArray() << true;
    QTest::newRow("summon with both")
        << "summon activation=kwin-12 startup=host;42;_TIME99\n"_ba << true << "kwin-12"_ba
        << "host;42;_TIME99"_ba << true;
    // The verb opens the line and is not a field that may follow, so repeating it spoils the
    // request.
    QTest::newRow("summon twice") << "summon summon\n"_ba << false << QByteArray() << QByteArray()
                                  << false;
    QTest::newRow("both") << "reopen activation=kwin-12 startup=host;42;_TIME99\n"_ba << true
                          << "kwin-12"_ba
                          << "host;42;_TIME99"_ba << false;
    QTest::newRow("either order") << "reopen startup=s activation=a\n"_ba << true << "a"_ba
                                  << "s"_ba << false;
    QTest::newRow("longest value") << "reopen activation=" + longValue + '\n'
                                   << true << longValue << QByteArray() << false;
    QTest::newRow("value too long") << "reopen activation=" + longValue + "a\n"
                                    << false << QByteArray() << QByteArray() << false;
    // A request is one line with its newline: a missing newline and a second line are both
    // refused.
    QTest::newRow("no newline") << "reopen"_ba << false << QByteArray() << QByteArray() << false;
    QTest::newRow("two lines") << "reopen\nreopen\n"_ba << false << QByteArray() << QByteArray()
                               << false;
    QTest::newRow("other verb") << "quit\n"_ba << false << QByteArray() << QByteArray() << false;
    QTest::newRow("unknown field")
        << "reopen path=/etc\n"_ba << false << QByteArray() << QByteArray() << false;
    QTest::newRow("field twice") << "reopen startup=a startup=b\n"_ba << false << QByteArray()
                                 << QByteArray() << false;
    QTest::newRow("empty value") << "reopen activation=\n"_ba << false << QByteArray()
                                 << QByteArray() << false;
    QTest::newRow("double space") << "reopen  startup=a\n"_ba << false << QByteArray()
                                  << QByteArray() << false;
    // Byte 0x1b is a control character, while the two bytes in the next row lie above 0x7f; a
    // value may hold neither.
    QTest::newRow("control char") << "reopen startup=a\x1b[2J\n"_ba << false << QByteArray()
                                  << QByteArray() << false;
    QTest::newRow("non-ASCII") << "reopen startup=caf\xc3\xa9\n"_ba << false << QByteArray()
                               << QByteArray() << false;
    QTest::newRow("carriage return")
        << "reopen\r\n"_ba << false << QByteArray() << QByteArray() << false;
}

void TestSingleInstance::requestLines() {
    QFETCH(QByteArray, line);
    QFETCH(bool, valid);
    QFETCH(QByteArray, token);
    QFETCH(QByteArray, startup);
    QFETCH(bool, summon);
    const std::optional<ReopenRequest> request = ReopenRequest::decode(line);
    QCOMPARE(request.has_value(), valid);
    // A refused line gives an empty optional, which must not be dereferenced below.
    if (!valid)
        return;
    QCOMPARE(request->activationToken, token);
    QCOMPARE(request->startupId, startup);
    QCOMPARE(request->summon, summon);
    // What the second launch writes is what the instance reads.
    QCOMPARE(ReopenRequest::decode(request->encode()), request);
}

void TestSingleInstance::timestampFromStartupId_data() {
    QTest::addColumn<QByteArray>("startupId");
    QTest::addColumn<quint32>("time");
    QTest::newRow("GNOME") << "gnome-shell-1234-host-cardwick-1_TIME5563"_ba << 5563u;
    QTest::newRow("KDE") << "host;1699;4242;0_TIME123456"_ba << 123456u;
    // With two marks the text after the last one is used: 1 is passed over and 2 returned.
    QTest::newRow("last one counts") << "a_TIME1-b_TIME2"_ba << 2u;
    QTest::newRow("none") << "openbox-77"_ba << 0u;
    QTest::newRow("no digits") << "x_TIME"_ba << 0u;
    // The digits have to reach the end of the id, so 12 is not salvaged from 12abc.
    QTest::newRow("trailing text") << "x_TIME12abc"_ba << 0u;
    // 4294967296 is one more than a quint32 can hold, and the result is 0, the same as for an id
    // without a time.
    QTest::newRow("too large") << "x_TIME4294967296"_ba << 0u;
    QTest::newRow("empty") << QByteArray() << 0u;
}

void TestSingleInstance::timestampFromStartupId() {
    QFETCH(QByteArray, startupId);
    QFETCH(quint32, time);
    // The extra parentheses keep the preprocessor from splitting the argument at the comma inside
    // the braces.
    QCOMPARE((ReopenRequest{{}, startupId}.x11Timestamp()), time);
}

// The setup text is a small script for socketPathRule, which looks at its beginning and end; UID
// in the expected path is replaced there by the real user id.
void TestSingleInstance::socketPathRule_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("expected"); // relative to the fixture, or empty for none
    QTest::newRow("private runtime dir") << u"runtime 0700"_s << u"run/cardwick/instance.sock"_s;
    // No branch matches this text, so the runtime folder stays an empty byte array.
    QTest::newRow("unset") << u"unset"_s << u"tmp/cardwick-UID/instance.sock"_s;
    QTest::newRow("relative") << u"relative"_s << u"tmp/cardwick-UID/instance.sock"_s;
    QTest::newRow("readable by others") << u"runtime 0755"_s << u"tmp/cardwick-UID/instance.sock"_s;
    QTest::newRow("runtime is a link") << u"runtime link"_s << u"tmp/cardwick-UID/instance.sock"_s;
    QTest::newRow("too long for a socket")
        << u"runtime long"_s << u"tmp/cardwick-UID/instance.sock"_s;
    QTest::newRow("own loose folder is tightened")
        << u"tmp own 0755"_s << u"tmp/cardwick-UID/instance.sock"_s;
    // From here on the fallback folder itself is unacceptable, and an empty path with an error is
    // expected instead of another location.
    QTest::newRow("folder is a link") << u"tmp link"_s << QString();
    QTest::newRow("folder is a file") << u"tmp file"_s << QString();
    QTest::newRow("folder of another user") << u"tmp stranger"_s << QString();
}

void TestSingleInstance::socketPathRule() {
    QFETCH(QString, setup);
    QFETCH(QString, expected);
    QTemporaryDir fixture;
    QVERIFY(fixture.isValid());
    const QDir root(fixture.path());
    QVERIFY(root.mkpath(u"tmp"_s));
    const uid_t uid = ::geteuid();
    const QString tmpFolder = root.filePath(u"tmp/cardwick-%1"_s.arg(uid));
    const QByteArray runDir = QFile::encodeName(root.filePath(u"run"_s));
    QByteArray runtime;
    if (setup.startsWith(u"runtime")) {
        QVERIFY(root.mkpath(u"run"_s));
        runtime = runDir;
        // An explicit chmod, because the mode mkpath leaves depends on the process's umask.
        QVERIFY(::chmod(runDir.constData(), setup.endsWith(u"0755") ? 0755 : 0700) == 0);
        if (setup.endsWith(u"link")) {
            // The link's target is a proper 0700 folder, so being a link is the one reason to turn
            // it down.
            runtime = QFile::encodeName(root.filePath(u"link"_s));
            QVERIFY(QFile::link(QString::fromLocal8Bit(runDir), root.filePath(u"link"_s)));
        } else if (setup.endsWith(u"long")) {
            // The x's alone take 100 bytes and /cardwick/instance.sock adds 23, so the path passes
            // the 108 bytes Linux has for a socket address's path. The mode is set to 0700 to
            // leave length as the sole reason for the fallback.
            runtime = runDir + '/' + QByteArray(100, 'x');
            QVERIFY(QDir().mkpath(QFile::decodeName(runtime)));
            QVERIFY(::chmod(runtime.constData(), 0700) == 0);
        }
    } else if (setup == u"relative") {
        runtime = "run";
    } else if (setup == u"tmp own 0755") {
        QVERIFY(QDir().mkdir(tmpFolder));
        QVERIFY(::chmod(QFile::encodeName(tmpFolder).constData(), 0755) == 0);
    } else if (setup == u"tmp link") {
        QVERIFY(root.mkpath(u"elsewhere"_s));
        // The target is a real folder of this user, so the link is what has to cause the refusal.
        QVERIFY(QFile::link(root.filePath(u"elsewhere"_s), tmpFolder));
    } else if (setup == u"tmp file") {
        QFile file(tmpFolder);
        // Opening for writing creates the file, which then occupies the folder's name.
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (setup == u"tmp stranger") {
        // Giving a folder away with chown takes root; for other users the row is reported as
        // skipped, not passed.
        if (uid != 0)
            QSKIP("needs root to make a folder another user owns");
        QVERIFY(QDir().mkdir(tmpFolder));
        QVERIFY(::chown(QFile::encodeName(tmpFolder).constData(), 65534, 65534) == 0);
    }

    QString error;
    const QString path =
        SingleInstance::socketPathFor(runtime, root.filePath(u"tmp"_s), uid, &error);
    if (expected.isEmpty()) {
        QVERIFY2(path.isEmpty(), qPrintable(path));
        QVERIFY(!error.isEmpty());
        return;
    }
    QCOMPARE(path, root.filePath(QString(expected).replace(u"UID"_s, QString::number(uid))));
    // socketPathFor has to have made or tightened this folder: the setup creates no cardwick
    // folder under run, and the loose one started at 0755. A missing folder would read as 0 and
    // fail.
    QCOMPARE(modeOf(QFileInfo(path).absolutePath()), mode_t(0700));
    // The runtime folder itself is never changed.
    if (setup == u"runtime 0755")
        QCOMPARE(modeOf(QString::fromLocal8Bit(runDir)), mode_t(0755));
}

void TestSingleInstance::aSecondLaunchHandsItsRequestOver() {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"instance.sock"_s);
    SingleInstance first(path);
    std::optional<ReopenRequest> received;
    first.onReopen = [&](const ReopenRequest& request) { received = request; };
    QCOMPARE(first.claim({}), SingleInstance::Claim::Primary);
    // Only the user may connect to it.
    QCOMPARE(modeOf(path) & 077, mode_t(0));

    // summon is left at its default, and the later comparison covers the whole request.
    const ReopenRequest request{"wayland-token_1"_ba, "openbox-5-host_TIME777"_ba};
    QCOMPARE(reachFromAnotherThread(path, request), SingleInstance::Reach::Delivered);
    // QTRY keeps the event loop running, so the callback may come after the sender has its answer.
    QTRY_VERIFY(received.has_value());
    QCOMPARE(*received, request);

    // It keeps serving, and a claim from a second object is handed over too.
    received.reset();
    SingleInstance second(path);
    // claim blocks while it talks to the first instance, so it needs its own thread for the same
    // reason as in reachFromAnotherThread.
    std::future<SingleInstance::Claim> claim =
        std::async(std::launch::async, [&] { return second.claim({}); });
    while (claim.wait_for(0ms) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCOMPARE(claim.get(), SingleInstance::Claim::Secondary);
    QTRY_VERIFY(received.has_value());
}

void TestSingleInstance::aMissingInstanceFailsAtOnce() {
    QTemporaryDir dir;
    QElapsedTimer timer;
    // Called directly, without a second thread or event loop, since nobody is there to answer.
    QCOMPARE(SingleInstance::sendReopen(dir.filePath(u"instance.sock"_s), {}),
             SingleInstance::Reach::NoInstance);
    // A plain file where the socket would be: nobody listens there either.
    QFile file(dir.filePath(u"instance.sock"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QCOMPARE(SingleInstance::sendReopen(file.fileName(), {}), SingleInstance::Reach::NoInstance);
}

void TestSingleInstance::badPeersAreDroppedWithoutEffect_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("stranger");
    QTest::newRow("malformed") << "reopen please\n"_ba << false;
    QTest::newRow("two lines") << "reopen\nreopen\n"_ba << false;
    QTest::newRow("endless line") << QByteArray(4096, 'r') << false;
    // This row and the next send no newline and then stay quiet, so the read timeout has to end
    // the connection.
    QTest::newRow("silent") << QByteArray() << false;
    QTest::newRow("half a line, then silence") << "reop"_ba << false;
    QTest::newRow("another user") << "reopen\n"_ba << true;
}

void TestSingleInstance::badPeersAreDroppedWithoutEffect() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, stranger);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"instance.sock"_s);
    SingleInstance instance(path);
    // Far below waitMs, so silent peers are dropped well before closedWithoutAnswer gives up.
    instance.readTimeoutMs = 300;
    // The credentials come from the kernel; here the instance serves a uid
    // that is not this process's.
    if (stranger)
        instance.servedUid = ::geteuid() + 1;
    int reopened = 0;
    instance.onReopen = [&](const ReopenRequest&) { ++reopened; };
    QCOMPARE(instance.claim({}), SingleInstance::Claim::Primary);

    QVERIFY(closedWithoutAnswer(path, bytes));
    // One more round lets a wrongly accepted request reach the callback before the count is taken.
    QCoreApplication::processEvents();
    QCOMPARE(reopened, 0);
    // This process is itself the stranger in that row, so a valid request from it would be turned
    // away as well.
    if (stranger)
        return;
    // The instance still serves the next, well-formed request.
    QCOMPARE(reachFromAnotherThread(path, {}), SingleInstance::Reach::Delivered);
    QTRY_COMPARE(reopened, 1);
}

void TestSingleInstance::aCrashedInstancesSocketIsTakenOver() {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"instance.sock"_s);
    {
        // A socket file that nobody listens on any more.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(path);
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        // bind creates the socket file, and closing the descriptor does not remove it. No listener
        // remains, so a connection attempt is refused.
        QVERIFY(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
        ::close(fd);
    }
    QVERIFY(QFileInfo::exists(path));
    SingleInstance instance(path);
    int reopened = 0;
    instance.onReopen = [&](const ReopenRequest&) { ++reopened; };
    // Primary shows that the leftover file did not count as a running instance; the request after
    // it proves that the path now leads to the new socket.
    QCOMPARE(instance.claim({}), SingleInstance::Claim::Primary);
    QCOMPARE(reachFromAnotherThread(path, {}), SingleInstance::Reach::Delivered);
    QTRY_COMPARE(reopened, 1);
}

void TestSingleInstance::racingLaunchesLeaveOneInstance_data() {
    QTest::addColumn<bool>("leftover");
    QTest::newRow("no socket yet") << false;
    QTest::newRow("a crashed instance's socket") << true;
}

// Launches started together, each a process of its own: one becomes the
// instance, every other one hands it a request.
void TestSingleInstance::racingLaunchesLeaveOneInstance() {
    QFETCH(bool, leftover);
    constexpr int launches = 6;
    // The race is repeated, in a fresh folder per round, because a single run could happen to be
    // well ordered.
    for (int round = 0; round < 5; ++round) {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"instance.sock"_s);
        if (leftover) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            const QByteArray native = QFile::encodeName(path);
            std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
            QVERIFY(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
            ::close(fd);
        }
        std::vector<std::unique_ptr<QProcess>> processes;
        // The launches are all started before the first line is read, so their claims can overlap.
        for (int i = 0; i < launches; ++i) {
            auto process = std::make_unique<QProcess>();
            // Helper errors go to the test's own error output, which keeps standard output free
            // for the role and reopen lines.
            process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // Starts this same executable; main recognises the argument and runs runClaimHelper.
            process->start(QCoreApplication::applicationFilePath(), {u"--claim-helper"_s, path});
            processes.push_back(std::move(process));
        }
        QProcess* primary = nullptr;
        int secondaries = 0;
        for (auto& process : processes) {
            QTRY_VERIFY_WITH_TIMEOUT(process->canReadLine(), waitMs);
            const QByteArray role = process->readLine().trimmed();
            if (role == "primary") {
                QVERIFY2(!primary, "two launches became the instance");
                primary = process.get();
            } else {
                // The roles noanswer and failed end up here too and make the comparison fail with
                // the role in the message.
                QCOMPARE(role, "secondary"_ba);
                // A secondary prints its role and exits by itself, with no need to close its
                // input.
                QTRY_COMPARE_WITH_TIMEOUT(process->state(), QProcess::NotRunning, waitMs);
                QCOMPARE(process->exitCode(), 0);
                ++secondaries;
            }
        }
        QVERIFY(primary);
        QCOMPARE(secondaries, launches - 1);
        // Each of the others reached it.
        QByteArray served;
        // QTRY evaluates the expression repeatedly, so served gathers whatever has arrived since
        // the last time, and a line split between two reads is counted once complete. With six
        // launches, five reopen lines are expected.
        QTRY_COMPARE_WITH_TIMEOUT((served += primary->readAll()).count("reopen\n"), launches - 1,
                                  waitMs);
        // The helper sees end of input, leaves its event loop and returns from main.
        primary->closeWriteChannel();
        QTRY_COMPARE_WITH_TIMEOUT(primary->state(), QProcess::NotRunning, waitMs);
        // It removes its socket as it goes.
        QVERIFY(!QFileInfo::exists(path));
    }
}

void TestSingleInstance::theDocumentLockAdmitsOneOwner() {
    QTemporaryDir root;
    // Neither level exists yet, so acquiring the lock has to create them.
    const QString folder = root.filePath(u"data/Cardwick"_s);
    // An optional allows the lock to be released at a chosen point, through reset.
    std::optional<DocumentLock> first(std::in_place, folder);
    QCOMPARE(first->acquire(0), DocumentLock::Result::Held);
    QCOMPARE(modeOf(folder), mode_t(0700));
    QCOMPARE(modeOf(first->path()), mode_t(0600));
    {
        // Both owners sit in one process, so the lock has to belong to the object and not to the
        // process as a whole. A wait of 0 asks for the refusal at once.
        DocumentLock second(folder);
        QCOMPARE(second.acquire(0), DocumentLock::Result::HeldElsewhere);
    }
    // The next owner waits for one on its way out.
    std::future<DocumentLock::Result> next = std::async(std::launch::async, [folder] {
        DocumentLock lock(folder);
        return lock.acquire(waitMs);
    });
    // The thread may ask before or after this release; Held is expected either way, within waitMs.
    first.reset();
    QCOMPARE(next.get(), DocumentLock::Result::Held);
}

void TestSingleInstance::theDocumentLockTakesNoStandIn() {
    QTemporaryDir root;
    const QString folder = root.filePath(u"Cardwick"_s);
    QVERIFY(QDir().mkpath(folder));
    const QString elsewhere = root.filePath(u"elsewhere.lock"_s);
    // The link dangles: its target does not exist, so opening through it with permission to create
    // would make that file. The last check looks for exactly that.
    QVERIFY(QFile::link(elsewhere, folder + u"/instance.lock"_s));
    DocumentLock lock(folder);
    QCOMPARE(lock.acquire(0), DocumentLock::Result::Failed);
    QVERIFY(!lock.error().isEmpty());
    QVERIFY(!QFile::exists(elsewhere));
}

int main(int argc, char** argv) {
    // Decided before a QCoreApplication exists, because a process may have just one at a time and
    // the helper makes its own.
    if (argc == 3 && qstrcmp(argv[1], "--claim-helper") == 0)
        return runClaimHelper(argc, argv);
    QCoreApplication app(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleinstance.moc"
