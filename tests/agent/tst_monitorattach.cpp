#include <QtTest>

#include <QCheckBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSettings>
#include <QStatusBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <memory>

#include "AttachedHost.h"
#include "HeldHost.h"
#include "MonitorWindow.h"
#include "StatisticsModel.h"
#include "StatisticsView.h"
#include "TrafficModel.h"

using namespace NotifyMonitor::Internal;

// notify-monitor attached to a running notify-host through its agent, on the
// offscreen platform: the window is fed by the socket, and goes on working
// while that host blocks and after it has ended.
class tst_MonitorAttach : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void showsABlockedThenEndedHost();
    void showsABigHostAndSaysWhenItsStreamEnds();
    void commandBarRunsOnTheAttachedHost_data();
    void commandBarRunsOnTheAttachedHost();
    void attachesThroughTheFileMenu();
    void statisticsAreTheAttachedHosts();

private:
    QString log(const MonitorWindow &window) const
    {
        return window.findChild<QPlainTextEdit *>(QStringLiteral("logView"))->toPlainText();
    }

    QTemporaryDir m_dir;
};

namespace {

const int kBoundMs = 30000;

QStringList pluginNames(const MonitorWindow &window)
{
    const auto *tree = window.findChild<QTreeWidget *>(QStringLiteral("pluginsView"));
    QStringList names;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        names.append(tree->topLevelItem(i)->text(0));
    names.sort();
    return names;
}

// On a failure, what the window logged and what the host wrote, so that a
// run that fails only under load says why.
class FailureReport
{
public:
    FailureReport(HeldHost &host, const MonitorWindow &window)
        : m_host(host)
        , m_window(window)
    {
    }
    ~FailureReport()
    {
        if (!QTest::currentTestFailed())
            return;
        const QString log = m_window.findChild<QPlainTextEdit *>(QStringLiteral("logView"))->toPlainText();
        m_host.release();
        const QByteArray out = m_host.finish();
        const QByteArray err = m_host.process().readAllStandardError();
        qInfo().noquote() << "The window's log:\n" + log + "\nThe host's output:\n"
                                 + QString::fromLocal8Bit(out) + "\nIts errors:\n"
                                 + QString::fromLocal8Bit(err);
    }

private:
    Q_DISABLE_COPY(FailureReport)

    HeldHost &m_host;
    const MonitorWindow &m_window;
};

} // namespace

void tst_MonitorAttach::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Run outside ctest too, nothing Qt writes reaches the user's settings.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("NotifyServiceTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_monitorattach"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath("settings"));
}

void tst_MonitorAttach::showsABlockedThenEndedHost()
{
    HeldHost host(QStringLiteral(NOTIFY_HOST_FILE),
                  {QStringLiteral(SERVICE_PLUGIN_FILE), QStringLiteral(LOGGER_PLUGIN_FILE),
                   QStringLiteral(ECHO_PLUGIN_FILE), QStringLiteral(AGENT_PLUGIN_FILE)},
                  "send Logger 1 2 3\npost Logger 4 5 6\nwait\n");
    QVERIFY(host.isValid());
    const qint64 pid = host.start();
    QVERIFY(pid != 0);

    MonitorWindow window;
    const FailureReport report(host, window);
    window.show();
    QVERIFY(window.attachTo(QString::number(pid)));
    QTRY_VERIFY_WITH_TIMEOUT(log(window).contains(QStringLiteral("Attached to %1 \"notify-host\"").arg(pid)),
                             kBoundMs);
    // Held in a receiver: the agent still answers, for the host.
    QTRY_VERIFY_WITH_TIMEOUT(log(window).contains(
                                 QLatin1String("The attached host is busy: its main thread does not answer")),
                             kBoundMs);
    QVERIFY(window.isEnabled());

    host.release();
    // The held send, the send, the post and its delivery.
    QTRY_COMPARE_WITH_TIMEOUT(window.trafficModel().rowCount(), 4, kBoundMs);
    QTRY_COMPARE_WITH_TIMEOUT(pluginNames(window),
                              (QStringList{"Echo", "Logger", "NotifyAgent", "NotifyPlugin"}), kBoundMs);
    host.finish();
    QTRY_VERIFY_WITH_TIMEOUT(log(window).contains(
                                 QStringLiteral("Detached from %1: the agent closed the connection; "
                                                "the rows stay").arg(pid)),
                             kBoundMs);
    QCOMPARE(window.trafficModel().rowCount(), 4);
    QVERIFY(window.attachedHost().isShown());
}

// A snapshot too big for one line comes in parts and fills the docks; a host
// killed then is told in the status bar as a stream without its bye.
void tst_MonitorAttach::showsABigHostAndSaysWhenItsStreamEnds()
{
    // About three parts.
    const int subscriptions = 5000;
    QByteArray scenario;
    for (int i = 0; i < subscriptions; ++i)
        scenario += "subscribe Logger " + QByteArray::number(1000 + i) + '\n';
    // The host's loop then turns for a while, so that snapshots are answered.
    for (int i = 0; i < 3000; ++i)
        scenario += "post Echo 99 10 0\nwait\n";
    HeldHost host(QStringLiteral(NOTIFY_HOST_FILE),
                  {QStringLiteral(SERVICE_PLUGIN_FILE), QStringLiteral(LOGGER_PLUGIN_FILE),
                   QStringLiteral(ECHO_PLUGIN_FILE), QStringLiteral(AGENT_PLUGIN_FILE)},
                  scenario);
    QVERIFY(host.isValid());
    const qint64 pid = host.start();
    QVERIFY(pid != 0);

    MonitorWindow window;
    window.show();
    QVERIFY(window.attachTo(QString::number(pid)));
    QTRY_VERIFY_WITH_TIMEOUT(log(window).contains(QStringLiteral("Attached to %1").arg(pid)), kBoundMs);
    host.release();
    QTRY_VERIFY2_WITH_TIMEOUT(window.attachedHost().Subscriptions().size() > subscriptions,
                              qPrintable(QString::number(window.attachedHost().Subscriptions().size())
                                         + QLatin1Char('\n') + log(window)),
                              kBoundMs);
    QVERIFY(window.attachedHost().QueueState().workerRunning);

    host.process().kill();
    host.finish();
    const QString said = QStringLiteral("Detached from %1: the agent closed the connection without its "
                                        "bye: the host or its agent stopped without saying so, and "
                                        "lines may be missing; the rows stay").arg(pid);
    QTRY_COMPARE_WITH_TIMEOUT(window.statusBar()->currentMessage(), said, kBoundMs);
}

void tst_MonitorAttach::commandBarRunsOnTheAttachedHost_data()
{
    QTest::addColumn<bool>("control");
    QTest::newRow("allowed") << true;
    QTest::newRow("read-only") << false;
}

// A line typed into the command bar runs in the attached host when its agent
// allows commands, as one row that carries its result; otherwise the log
// says the host is read-only.
void tst_MonitorAttach::commandBarRunsOnTheAttachedHost()
{
    QFETCH(bool, control);
    // The second wait turns the host's loop, where the command runs, for a
    // while after the release.
    HeldHost host(QStringLiteral(NOTIFY_HOST_FILE),
                  {QStringLiteral(SERVICE_PLUGIN_FILE), QStringLiteral(LOGGER_PLUGIN_FILE),
                   QStringLiteral(ECHO_PLUGIN_FILE), QStringLiteral(AGENT_PLUGIN_FILE)},
                  "post Echo 99 1000 0\nwait\npost Logger 4 5 6\nwait\n");
    QVERIFY(host.isValid());
    if (control)
        qputenv("NOTIFY_AGENT_CONTROL", "1");
    const qint64 pid = host.start();
    qunsetenv("NOTIFY_AGENT_CONTROL");
    QVERIFY(pid != 0);

    MonitorWindow window;
    const FailureReport report(host, window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.attachTo(QString::number(pid)));
    QTRY_VERIFY_WITH_TIMEOUT(log(window).contains(QStringLiteral("Attached to %1").arg(pid)), kBoundMs);
    auto *line = window.findChild<QLineEdit *>(QStringLiteral("commandLine"));
    QVERIFY(line);
    QTest::keyClicks(line, QStringLiteral("send Logger 1 2 3"));
    QTest::keyClick(line, Qt::Key_Return);
    const TrafficModel &model = window.trafficModel();
    if (!control) {
        QTRY_VERIFY_WITH_TIMEOUT(log(window).contains(QLatin1String(
                                     "send Logger 1 2 3 did not run: read-only: the host does not "
                                     "allow commands")),
                                 kBoundMs);
        host.release();
        host.finish();
        for (int i = 0; i < model.rowCount(); ++i)
            QVERIFY(!model.row(i).isTyped());
        return;
    }
    host.release();
    const auto typedRows = [&model] {
        QStringList rows;
        for (int i = 0; i < model.rowCount(); ++i) {
            if (model.row(i).isTyped())
                rows.append(model.row(i).kindText() + QLatin1Char('|') + model.row(i).source
                            + QLatin1String(" -> ") + model.row(i).commandResult);
        }
        return rows;
    };
    QTRY_COMPARE_WITH_TIMEOUT(typedRows(), QStringList{"send|send Logger 1 2 3 -> 0"}, kBoundMs);
    host.finish();
}

// File > Attach... lists the running hosts that have the agent; choosing one
// attaches to it, as --attach does.
void tst_MonitorAttach::attachesThroughTheFileMenu()
{
    HeldHost host(QStringLiteral(NOTIFY_HOST_FILE),
                  {QStringLiteral(SERVICE_PLUGIN_FILE), QStringLiteral(LOGGER_PLUGIN_FILE),
                   QStringLiteral(ECHO_PLUGIN_FILE), QStringLiteral(AGENT_PLUGIN_FILE)},
                  "send Logger 1 2 3\nwait\n");
    QVERIFY(host.isValid());
    const qint64 pid = host.start();
    QVERIFY(pid != 0);

    MonitorWindow window;
    const FailureReport report(host, window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *attach = window.findChild<QAction *>(QStringLiteral("attachAction"));
    QVERIFY(attach);
    QVERIFY(window.menuBar()->actions().first()->menu()->actions().contains(attach));
    // The list is a modal dialog: answered from the event loop it runs.
    const QString ours = QStringLiteral("%1 notify-host").arg(pid);
    QStringList listed;
    QTimer answer;
    answer.setInterval(20);
    connect(&answer, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        answer.stop();
        listed = dialog->comboBoxItems();
        dialog->setTextValue(ours);
        dialog->accept();
    });
    answer.start();
    attach->trigger();
    answer.stop();
    QVERIFY2(listed.contains(ours), qPrintable(listed.join(QLatin1String(", "))));
    QTRY_VERIFY_WITH_TIMEOUT(log(window).contains(QStringLiteral("Attached to %1 \"notify-host\"").arg(pid)),
                             kBoundMs);
    host.release();
    QTRY_VERIFY_WITH_TIMEOUT(window.trafficModel().rowCount() >= 2, kBoundMs);
    host.finish();
}

// The Statistics dock shows the attached host's statistics as its snapshots
// bring them, is cleared when another host is attached, and its switch turns
// the statistics on in a host that had them off (read-only as it is).
void tst_MonitorAttach::statisticsAreTheAttachedHosts()
{
    const auto rowsOf = [](MonitorWindow &window) {
        QStringList rows;
        for (const NotifyDeliveryStats &row : window.findChild<StatisticsView *>()->model().rows())
            rows.append(QStringLiteral("%1 %2 %3").arg(row.pluginName).arg(row.eventId).arg(row.deliveries));
        rows.sort();
        return rows;
    };
    MonitorWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The window's own session counts nothing yet.
    QCOMPARE(rowsOf(window), QStringList());

    auto counting = std::make_unique<HeldHost>(
        QStringLiteral(NOTIFY_HOST_FILE),
        QStringList{QStringLiteral(SERVICE_PLUGIN_FILE), QStringLiteral(LOGGER_PLUGIN_FILE),
                    QStringLiteral(ECHO_PLUGIN_FILE), QStringLiteral(AGENT_PLUGIN_FILE)},
        "send Logger 1 2 3\nwaitfor Nobody 1 3000\n");
    QVERIFY(counting->isValid());
    const qint64 first = counting->start({QStringLiteral("--stats")});
    QVERIFY(first != 0);
    QVERIFY(window.attachTo(QString::number(first)));
    QTRY_VERIFY_WITH_TIMEOUT(log(window).contains(QStringLiteral("Attached to %1").arg(first)), kBoundMs);
    counting->release();
    QTRY_COMPARE_WITH_TIMEOUT(rowsOf(window), (QStringList{"Echo 96 1", "Logger 1 1"}), kBoundMs);
    // The rows' percentiles come with them from the host.
    const StatisticsModel &model = window.findChild<StatisticsView *>()->model();
    for (int row = 0; row < model.rows().size(); ++row)
        QVERIFY2(model.percentiles(row).handlerP50Us >= 0, qPrintable(model.rows().at(row).pluginName));

    HeldHost plain(QStringLiteral(NOTIFY_HOST_FILE),
                   {QStringLiteral(SERVICE_PLUGIN_FILE), QStringLiteral(LOGGER_PLUGIN_FILE),
                    QStringLiteral(ECHO_PLUGIN_FILE), QStringLiteral(AGENT_PLUGIN_FILE)},
                   "waitfor Nobody 1 1000\nsend Logger 7 8 9\nwaitfor Nobody 1 3000\n");
    QVERIFY(plain.isValid());
    const qint64 second = plain.start();
    QVERIFY(second != 0);
    QVERIFY(window.attachTo(QString::number(second)));
    QCOMPARE(rowsOf(window), QStringList());
    QTRY_VERIFY_WITH_TIMEOUT(log(window).contains(QStringLiteral("Attached to %1").arg(second)), kBoundMs);
    auto *statisticsSwitch = window.findChild<QCheckBox *>(QStringLiteral("statisticsSwitch"));
    QVERIFY(statisticsSwitch && !statisticsSwitch->isChecked());
    QTest::mouseClick(statisticsSwitch, Qt::LeftButton, {}, QPoint(4, statisticsSwitch->height() / 2));
    QVERIFY(statisticsSwitch->isChecked());
    plain.release();
    QTRY_VERIFY_WITH_TIMEOUT(log(window).contains(QLatin1String(
                                 "The attached host's diagnostics: statistics on, watchdog off; cost: statistics: ")),
                             kBoundMs);
    QTRY_COMPARE_WITH_TIMEOUT(rowsOf(window), QStringList{"Logger 7 1"}, kBoundMs);
    plain.finish();
    counting.reset();
}

QTEST_MAIN(tst_MonitorAttach)
#include "tst_monitorattach.moc"
