#include <QtTest>

#include <QPlainTextEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <memory>

#include "AttachedHost.h"
#include "HeldHost.h"
#include "MonitorWindow.h"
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

} // namespace

void tst_MonitorAttach::initTestCase()
{
    QVERIFY(m_dir.isValid());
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

QTEST_MAIN(tst_MonitorAttach)
#include "tst_monitorattach.moc"
