#include <QtTest>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <memory>

#ifndef Q_OS_WIN
#  include <unistd.h>
#endif

#include "AgentEndpoint.h"
#include "HeldHost.h"
#include "TraceEventCheck.h"
#include "TrafficLine.h"

// notify-host --attach against a running notify-host that loaded the agent.
// The host is held by the Echo test plugin until the test lets it go, so
// that every line it runs afterwards is seen by the attached end.
class tst_HostAttach : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void printsTheTrafficOfARunningHost_data();
    void printsTheTrafficOfARunningHost();
    void listsTheReachableAgents();
    void writesATimelineOfWhatItSaw();
    void runsCommandsWhenTheAgentAllows_data();
    void runsCommandsWhenTheAgentAllows();
    void switchesDiagnosticsOnFromOutside();
    void saysWhenTheStreamEndsWithoutBye_data();
    void saysWhenTheStreamEndsWithoutBye();
    void refusesAPeerOfAnotherUser();
    void reportsWhatCannotBeAttachedTo_data();
    void reportsWhatCannotBeAttachedTo();

private:
    std::unique_ptr<HeldHost> m_host;
};

namespace {

const int kBoundMs = 30000;

QStringList lines(const QByteArray &output)
{
    return QString::fromUtf8(output).replace(QLatin1String("\r\n"), QLatin1String("\n"))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The traffic lines among a host's own output.
QStringList trafficOf(const QStringList &output, bool json)
{
    QStringList traffic;
    for (const QString &line : output) {
        NotifyTrafficEvent event;
        const bool isTraffic = json
            ? QJsonDocument::fromJson(line.toUtf8()).object().value(QLatin1String("type"))
                  == QLatin1String("traffic")
            : TrafficLine::parse(line, &event);
        if (isTraffic)
            traffic.append(line);
    }
    return traffic;
}

} // namespace

void tst_HostAttach::initTestCase()
{
    m_host.reset(new HeldHost(QStringLiteral(NOTIFY_HOST_FILE),
                              {QStringLiteral(SERVICE_PLUGIN_FILE), QStringLiteral(LOGGER_PLUGIN_FILE),
                               QStringLiteral(ECHO_PLUGIN_FILE), QStringLiteral(AGENT_PLUGIN_FILE)},
                              "send Logger 1 2 3\n"
                              "post Logger 4 5 6\n"
                              "send Nobody 1 2 3\n"
                              "wait\n"
                              "destroy\n"
                              "send Logger 7 8 9\n"));
    QVERIFY(m_host->isValid());
}

void tst_HostAttach::printsTheTrafficOfARunningHost_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("text") << false;
    QTest::newRow("json") << true;
}

void tst_HostAttach::printsTheTrafficOfARunningHost()
{
    QFETCH(bool, json);
    const QString format = json ? QStringLiteral("--json") : QStringLiteral("--monitor");

    const qint64 pid = m_host->start({format});
    QVERIFY(pid != 0);
    QProcess attach;
    m_host->startTool(attach, json ? QStringList{QStringLiteral("--attach"), QStringLiteral("--json"),
                                     QString::number(pid)}
                       : QStringList{QStringLiteral("--attach"), QString::number(pid)});
    QVERIFY(attach.waitForStarted(kBoundMs));
    QTRY_VERIFY_WITH_TIMEOUT(attach.canReadLine(), kBoundMs);
    const QByteArray first = attach.readLine();
    m_host->release();

    const QStringList hostLines = lines(m_host->finish());
    QCOMPARE(m_host->process().exitCode(), 0);
    const QStringList attached = lines(first + HeldHost::finish(attach));
    QCOMPARE(attach.exitStatus(), QProcess::NormalExit);
    QCOMPARE(attach.exitCode(), 0);

    // Every operation and delivery since the attach (the Logger subscribed
    // as it was initialised), across the destroy, exactly as the host wrote
    // them itself; the host's own destroy as it ends comes after the agent's
    // (the host sends them in load order).
    const QStringList traffic = trafficOf(hostLines, json);
    QCOMPARE(traffic.size(), 9);
    QCOMPARE(trafficOf(attached, json), traffic.mid(1, 7));
    if (json) {
        const QJsonObject hello = QJsonDocument::fromJson(attached.first().toUtf8()).object();
        QCOMPARE(hello.value(QLatin1String("type")).toString(), QStringLiteral("hello"));
        QCOMPARE(qint64(hello.value(QLatin1String("pid")).toDouble()), pid);
        return;
    }
    QVERIFY2(attached.first().startsWith(QStringLiteral("# attached to %1 \"notify-host\", service ").arg(pid)),
             qPrintable(attached.first()));
    QVERIFY(attached.contains(QStringLiteral("# the service was destroyed")));
    QCOMPARE(attached.mid(attached.size() - 2),
             (QStringList{QStringLiteral("# the agent stopped"),
                          QStringLiteral("# detached: the agent closed the connection")}));
}

// --timeline beside --attach: once detached, the traffic it saw as a
// timeline, under the attached host's name, a slice per call it saw.
void tst_HostAttach::writesATimelineOfWhatItSaw()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("attached.json"));
    const qint64 pid = m_host->start({QStringLiteral("--monitor")});
    QVERIFY(pid != 0);
    QProcess attach;
    m_host->startTool(attach, {QStringLiteral("--attach"), QString::number(pid), QStringLiteral("--timeline"), path});
    QVERIFY(attach.waitForStarted(kBoundMs));
    QTRY_VERIFY_WITH_TIMEOUT(attach.canReadLine(), kBoundMs);
    const QByteArray first = attach.readLine();
    m_host->release();
    m_host->finish();
    const QStringList attached = lines(first + HeldHost::finish(attach));
    QCOMPARE(attach.exitCode(), 0);

    int calls = 0;
    for (const QString &line : trafficOf(attached, false))
        calls += line.startsWith(QLatin1String("send ")) || line.startsWith(QLatin1String("deliver-"));
    QVERIFY(calls >= 3);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray document = file.readAll();
    QCOMPARE(TraceEventCheck::problems(document), QStringList());
    int slices = 0;
    QString process;
    for (const QJsonObject &event : TraceEventCheck::events(document)) {
        slices += event.value(QLatin1String("cat")) == QLatin1String("call");
        if (event.value(QLatin1String("name")) == QLatin1String("process_name"))
            process = event.value(QLatin1String("args")).toObject().value(QLatin1String("name")).toString();
    }
    QCOMPARE(slices, calls);
    QCOMPARE(process, QStringLiteral("notify-host"));
}

void tst_HostAttach::listsTheReachableAgents()
{
    const qint64 pid = m_host->start();
    QVERIFY(pid != 0);
    QProcess list;
    m_host->startTool(list, {QStringLiteral("--attach")});
    const QStringList listed = lines(HeldHost::finish(list));
    m_host->release();
    m_host->finish();
    QCOMPARE(list.exitCode(), 0);
    QCOMPARE(listed.size(), 1);
    QVERIFY2(listed.first().startsWith(QStringLiteral("%1 \"notify-host\" ").arg(pid)),
             qPrintable(listed.first()));
    QVERIFY(listed.first().contains(QLatin1String("NotifyServicePlugin")));
}

void tst_HostAttach::runsCommandsWhenTheAgentAllows_data()
{
    QTest::addColumn<bool>("control");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("status");
    QTest::newRow("allowed") << true << "send Logger 9 8 7 -> 0" << 0;
    QTest::newRow("read-only")
        << false << "# send Logger 9 8 7 did not run: read-only: the host does not allow commands" << 1;
}

// --command runs in the attached host, while the host's scenario waits for
// its deliveries, and the tool ends once it is answered.
void tst_HostAttach::runsCommandsWhenTheAgentAllows()
{
    QFETCH(bool, control);
    QFETCH(QString, answer);
    QFETCH(int, status);

    if (control)
        qputenv("NOTIFY_AGENT_CONTROL", "1");
    const qint64 pid = m_host->start({QStringLiteral("--monitor")});
    qunsetenv("NOTIFY_AGENT_CONTROL");
    QVERIFY(pid != 0);
    QProcess attach;
    m_host->startTool(attach, {QStringLiteral("--attach"), QString::number(pid), QStringLiteral("--command"),
                               QStringLiteral("send Logger 9 8 7")});
    QVERIFY(attach.waitForStarted(kBoundMs));
    QTRY_VERIFY_WITH_TIMEOUT(attach.canReadLine(), kBoundMs);
    const QByteArray first = attach.readLine();
    m_host->release();
    const QStringList attached = lines(first + HeldHost::finish(attach));
    const QStringList hostLines = lines(m_host->finish());
    QCOMPARE(attach.exitCode(), status);
    QVERIFY2(attached.contains(answer), qPrintable(attached.join(QLatin1Char('\n'))));
    // The host's own traffic shows the send when it ran.
    const bool ran = std::any_of(hostLines.begin(), hostLines.end(), [](const QString &line) {
        return line.startsWith(QLatin1String("send done plugin=\"Logger\" event=9 p1=8 p2=7 "));
    });
    QVERIFY2(ran == control, qPrintable(hostLines.join(QLatin1Char('\n'))));
}

// --stats and --watchdog switch the diagnostics on in a read-only host that
// makes warnings fatal: the slow send is told to the attached end and the
// host runs on, its log untouched; its own stats command sees the rows.
void tst_HostAttach::switchesDiagnosticsOnFromOutside()
{
    // A held host of its own points XDG_RUNTIME_DIR at its folder: the
    // shared one's comes back after it, however the test ends.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const auto restore = qScopeGuard([runtime] { qputenv("XDG_RUNTIME_DIR", runtime); });
    HeldHost host(QStringLiteral(NOTIFY_HOST_FILE),
                  {QStringLiteral(SERVICE_PLUGIN_FILE), QStringLiteral(ECHO_PLUGIN_FILE),
                   QStringLiteral(AGENT_PLUGIN_FILE)},
                  // The loop turns while nothing comes, so the request is run.
                  "waitfor Nobody 1 1000\n"
                  "send Echo 99 400 0\n"
                  "stats\n");
    QVERIFY(host.isValid());
    qputenv("QT_FATAL_WARNINGS", "1");
    const qint64 pid = host.start();
    qunsetenv("QT_FATAL_WARNINGS");
    QVERIFY(pid != 0);
    QProcess attach;
    host.startTool(attach, {QStringLiteral("--attach"), QString::number(pid), QStringLiteral("--stats"),
                            QStringLiteral("--watchdog"), QStringLiteral("100")});
    QVERIFY(attach.waitForStarted(kBoundMs));
    QTRY_VERIFY_WITH_TIMEOUT(attach.canReadLine(), kBoundMs);
    const QByteArray first = attach.readLine();
    host.release();
    const QStringList hostLines = lines(host.finish());
    QCOMPARE(host.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(host.process().exitCode(), 0);
    const QString hostErr = QString::fromLocal8Bit(host.process().readAllStandardError());
    QVERIFY2(!hostErr.contains(QLatin1String("watchdog")), qPrintable(hostErr));
    QVERIFY2(hostLines.contains(QStringLiteral("stats -> 1 rows")), qPrintable(hostLines.join(QLatin1Char('\n'))));

    const QStringList attached = lines(first + HeldHost::finish(attach));
    QCOMPARE(attach.exitCode(), 0);
    const QString all = attached.join(QLatin1Char('\n'));
    QVERIFY2(attached.contains(QStringLiteral(
                 "# diagnostics: statistics on, watchdog 100 ms (told here, not in the host's log); cost: "
                 "statistics: two clock reads and one row's update per delivery (about +75 ns a send); "
                 "watchdog: a few atomic stores per delivery (about +20 ns a send) and a thread that wakes "
                 "every 100 ms")),
             qPrintable(all));
    QVERIFY2(all.contains(QLatin1String("# watchdog: \"Echo\"'s OnNotify (send of event 99) has run for ")),
             qPrintable(all));
}

void tst_HostAttach::saysWhenTheStreamEndsWithoutBye_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("text") << false;
    QTest::newRow("json") << true;
}

// A host killed while attached: the stream ends without the agent's bye, and
// the tool says so and exits with its own status.
void tst_HostAttach::saysWhenTheStreamEndsWithoutBye()
{
    QFETCH(bool, json);
    const QString said = QStringLiteral("the stream ended without the agent's bye: the host or its "
                                        "agent stopped without saying so, and lines may be missing");

    const qint64 pid = m_host->start();
    QVERIFY(pid != 0);
    QProcess attach;
    QStringList arguments{QStringLiteral("--attach"), QString::number(pid)};
    if (json)
        arguments.append(QStringLiteral("--json"));
    m_host->startTool(attach, arguments);
    QVERIFY(attach.waitForStarted(kBoundMs));
    QTRY_VERIFY_WITH_TIMEOUT(attach.canReadLine(), kBoundMs);
    m_host->process().kill();
    m_host->finish();
    const QStringList attached = lines(HeldHost::finish(attach));
    QCOMPARE(attach.exitCode(), 5);
    if (json) {
        QCOMPARE(QString::fromLocal8Bit(attach.readAllStandardError()).trimmed(),
                 QLatin1String("notify-host: ") + said);
        return;
    }
    QVERIFY2(attached.contains(QLatin1String("# ") + said), qPrintable(attached.join(QLatin1Char('\n'))));
    QVERIFY(attached.last().startsWith(QLatin1String("# detached: ")));
}

// Behind the folder's rules, each end checks the other's user: with the
// folders opened up, a tool run as another user is refused by the agent, and
// refuses it in turn.
void tst_HostAttach::refusesAPeerOfAnotherUser()
{
#ifdef Q_OS_WIN
    QSKIP("the pipe's access list keeps other users out; Wine does not enforce it");
#else
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (::geteuid() != 0 || setpriv.isEmpty())
        QSKIP("needs root and setpriv to run the tool as another user");
    const qint64 pid = m_host->start();
    QVERIFY(pid != 0);
    const QString socket = AgentEndpoint::serverName(pid);
    QStringList opened;
    for (QString path = QFileInfo(socket).absolutePath();
         path != QDir::tempPath() && path != QDir::rootPath(); path = QFileInfo(path).absolutePath())
        opened.append(path);
    for (const QString &folder : qAsConst(opened))
        QVERIFY(QFile::setPermissions(folder, QFile::permissions(folder) | QFile::ExeOther));
    QVERIFY(QFile::setPermissions(socket, QFile::permissions(socket) | QFile::ReadOther | QFile::WriteOther));
    QProcess attach;
    attach.start(setpriv, {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                           QStringLiteral("--clear-groups"), QStringLiteral(NOTIFY_HOST_FILE),
                           QStringLiteral("--attach"), QString::number(pid)});
    QCOMPARE(HeldHost::finish(attach), QByteArray());
    for (const QString &folder : qAsConst(opened))
        QFile::setPermissions(folder, QFile::permissions(folder) & ~QFile::ExeOther);
    m_host->release();
    m_host->finish();
    QCOMPARE(attach.exitCode(), 1);
    QCOMPARE(QString::fromLocal8Bit(attach.readAllStandardError()).trimmed(),
             QStringLiteral("notify-host: cannot attach to %1: the agent runs as another user").arg(pid));
    const QString hostErrors = QString::fromLocal8Bit(m_host->process().readAllStandardError());
    QVERIFY2(hostErrors.contains(QLatin1String("refused a client of another user")), qPrintable(hostErrors));
#endif
}

void tst_HostAttach::reportsWhatCannotBeAttachedTo_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    QTest::newRow("no agent at all") << QStringList{QStringLiteral("--attach")}
                                     << QStringLiteral("notify-host: no agent is running");
    QTest::newRow("unknown name")
        << QStringList{QStringLiteral("--attach"), QStringLiteral("nosuchhost")}
        << QStringLiteral("notify-host: cannot attach to nosuchhost: no running agent has that name");
    QTest::newRow("no such process")
        << QStringList{QStringLiteral("--attach"), QStringLiteral("2147483646")}
        << QStringLiteral("notify-host: cannot attach to 2147483646: no agent is listening in "
                          "2147483646 (yet): check that the process runs, that it has loaded the "
                          "NotifyAgent plugin and called its Init(), and that it has the same "
                          "XDG_RUNTIME_DIR as this end (it would listen at ");
}

void tst_HostAttach::reportsWhatCannotBeAttachedTo()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);

    QProcess attach;
    m_host->startTool(attach, arguments);
    QCOMPARE(HeldHost::finish(attach), QByteArray());
    QCOMPARE(attach.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(attach.readAllStandardError());
    QVERIFY2(err.startsWith(error), qPrintable(err));
}

QTEST_GUILESS_MAIN(tst_HostAttach)
#include "tst_hostattach.moc"
