// The real program on a Wayland session: sway, headless, with Xwayland, as a
// wlroots desktop that offers no global shortcuts. The card shows through
// Xwayland and the command a desktop binds a key to summons it.
#include "../PrivateSessionBus.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

// Generous: the program runs under the sanitizers on a loaded machine.
constexpr int startTimeoutMs = 30000;
constexpr int actionTimeoutMs = 10000;

} // namespace

class TestWaylandSession final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void theCardShowsThroughXwaylandAndTheCommandSummonsIt();

private:
    QString xdotool(const QStringList& args, bool* ok = nullptr) const;
    bool cardIsVisible() const;
    bool cardHasKeyboard() const;
    QStringList bodies() const;
    bool launch(const QStringList& args, QByteArray* errors = nullptr);

    QTemporaryDir m_dir;
    PrivateSessionBus m_bus;
    QProcessEnvironment m_env;
    qint64 m_swayPid = 0;
    std::unique_ptr<QProcess> m_program;
};

void TestWaylandSession::initTestCase() {
    for (const QString& tool : {u"sway"_s, u"Xwayland"_s, u"xdotool"_s}) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            QSKIP(qPrintable(tool + u" is not installed"_s));
    }
    QVERIFY(m_dir.isValid());
    // As root the compositor runs as nobody, who must reach its folders.
    QVERIFY(QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                    QFileDevice::ExeOther | QFileDevice::ReadGroup |
                                                    QFileDevice::ExeGroup));
    // A session bus without a desktop portal, as on sway.
    const QString why = m_bus.start();
    QVERIFY2(why.isEmpty(), qPrintable(why));

    QProcess session;
    session.setProcessChannelMode(QProcess::ForwardedChannels);
    session.start(u"bash"_s, {QStringLiteral(CARDWICK_TESTS_DIR "/wayland/sway-session.sh"),
                              m_dir.filePath(u"sway"_s)});
    QVERIFY(session.waitForFinished(startTimeoutMs));
    QFile pid(m_dir.filePath(u"sway/sway.pid"_s));
    if (pid.open(QIODevice::ReadOnly))
        m_swayPid = pid.readAll().trimmed().toLongLong();
    QCOMPARE(session.exitCode(), 0);

    m_env = QProcessEnvironment::systemEnvironment();
    QFile env(m_dir.filePath(u"sway/env"_s));
    QVERIFY(env.open(QIODevice::ReadOnly));
    for (const QByteArray& line : env.readAll().split('\n')) {
        const qsizetype at = line.indexOf('=');
        if (at > 0)
            m_env.insert(QString::fromUtf8(line.left(at)), QString::fromUtf8(line.mid(at + 1)));
    }
    QVERIFY(QDir().mkpath(m_env.value(u"HOME"_s)));
    m_env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, m_bus.address());
    // The program picks its platform itself, as it does in a user's session.
    m_env.remove(u"QT_QPA_PLATFORM"_s);
    m_env.remove(u"DESKTOP_STARTUP_ID"_s);
    m_env.remove(u"XDG_ACTIVATION_TOKEN"_s);
    m_env.remove(u"XDG_CURRENT_DESKTOP"_s);
}

void TestWaylandSession::cleanupTestCase() {
    // Xwayland ends with the compositor.
    if (m_swayPid > 0)
        ::kill(pid_t(m_swayPid), SIGTERM);
}

void TestWaylandSession::cleanup() {
    if (m_program && m_program->state() != QProcess::NotRunning) {
        m_program->terminate();
        if (!m_program->waitForFinished(actionTimeoutMs)) {
            m_program->kill();
            m_program->waitForFinished();
        }
    }
    m_program.reset();
}

QString TestWaylandSession::xdotool(const QStringList& args, bool* ok) const {
    QProcess process;
    process.setProcessEnvironment(m_env); // Xwayland's display
    process.start(u"xdotool"_s, args);
    const bool finished = process.waitForFinished(actionTimeoutMs);
    if (ok)
        *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

bool TestWaylandSession::cardIsVisible() const {
    return !xdotool({u"search"_s, u"--onlyvisible"_s, u"--class"_s, u"^cardwick$"_s}).isEmpty();
}

bool TestWaylandSession::cardHasKeyboard() const {
    const QString active = xdotool({u"getactivewindow"_s});
    return !active.isEmpty() &&
           xdotool({u"search"_s, u"--onlyvisible"_s, u"--class"_s, u"^cardwick$"_s})
               .split(u'\n')
               .contains(active);
}

QStringList TestWaylandSession::bodies() const {
    QFile file(m_env.value(u"XDG_DATA_HOME"_s) + u"/Cardwick/notes.json"_s);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList out;
    const QJsonArray notes =
        QJsonDocument::fromJson(file.readAll()).object().value(u"notes"_s).toArray();
    for (const QJsonValue& note : notes)
        out << note.toObject().value(u"body"_s).toString();
    return out;
}

bool TestWaylandSession::launch(const QStringList& args, QByteArray* errors) {
    QProcess again;
    again.setProcessEnvironment(m_env);
    again.start(QStringLiteral(CARDWICK_BINARY), args);
    if (!again.waitForFinished(actionTimeoutMs))
        return false;
    if (errors)
        *errors = again.readAllStandardError();
    return again.exitStatus() == QProcess::NormalExit && again.exitCode() == 0;
}

void TestWaylandSession::theCardShowsThroughXwaylandAndTheCommandSummonsIt() {
    m_program = std::make_unique<QProcess>();
    m_program->setProcessEnvironment(m_env);
    m_program->start(QStringLiteral(CARDWICK_BINARY), {});
    QVERIFY(m_program->waitForStarted());

    // The first run's welcome card, an Xwayland window with the keyboard.
    QTRY_VERIFY_WITH_TIMEOUT(cardIsVisible(), startTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(cardHasKeyboard(), actionTimeoutMs);
    // Said once: no global shortcut here, and the command to bind instead.
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += m_program->readAllStandardError()).contains("cardwick: "),
                             actionTimeoutMs);
    QVERIFY2(said.contains("offers programs no global shortcuts"), said.constData());
    QVERIFY2(said.contains(" --summon in the desktop's keyboard settings"), said.constData());
    xdotool({u"key"_s, u"Escape"_s});
    QTRY_VERIFY_WITH_TIMEOUT(!cardIsVisible(), actionTimeoutMs);

    // The command a key is bound to: the card comes with the keyboard.
    QByteArray errors;
    QVERIFY(launch({u"--summon"_s}, &errors));
    QCOMPARE(errors, QByteArray());
    QTRY_VERIFY_WITH_TIMEOUT(cardIsVisible(), actionTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(cardHasKeyboard(), actionTimeoutMs);
    bool typed = false;
    xdotool({u"type"_s, u"--delay"_s, u"40"_s, u"on sway"_s}, &typed);
    QVERIFY(typed);
    QTRY_VERIFY_WITH_TIMEOUT(bodies().contains(u"on sway"_s), actionTimeoutMs);
    // Pressed again: kept and put away, as the shortcut would.
    QVERIFY(launch({u"--summon"_s}));
    QTRY_VERIFY_WITH_TIMEOUT(!cardIsVisible(), actionTimeoutMs);
    QCOMPARE(bodies().count(u"on sway"_s), 1);

    said += m_program->readAllStandardError();
    QCOMPARE(said.count("cardwick: "), 1);
    QCOMPARE(m_program->state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TestWaylandSession)
#include "tst_waylandsession.moc"
