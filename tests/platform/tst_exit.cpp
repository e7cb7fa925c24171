#include <QProcess>
#include <QtTest>

// Hosts that end with the service still alive: no destroy event, its worker
// waiting, records queued. The process must end promptly and cleanly, also
// when the host made its application object anew on the way: the service
// then works on with the same pointer and registry, and its new worker ends
// with the second application object.
class tst_Exit : public QObject
{
    Q_OBJECT

private slots:
    void endsWithServiceAlive_data();
    void endsWithServiceAlive();
};

namespace {

// Far above the second or two a run takes, even under Wine; a hang is caught
// here instead of by the test runner's timeout, with a useful message.
const int kBoundMs = 30000;

} // namespace

void tst_Exit::endsWithServiceAlive_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("output");
    // The watchdog's thread on too, sampling every millisecond: it must end
    // with the application object, as the worker does.
    QTest::addColumn<bool>("watchdog");

    const QString none = QStringLiteral("ending with 0 deliveries\n");
    const QString delivered = QStringLiteral("ending with 300 deliveries\n");
    QTest::newRow("idle worker") << QStringList{} << none << false;
    QTest::newRow("records queued") << QStringList{QStringLiteral("--queue")} << none << false;
    QTest::newRow("records queued, trace on")
        << QStringList{QStringLiteral("--queue"), QStringLiteral("--trace")} << none << false;
    QTest::newRow("after deliveries, records queued")
        << QStringList{QStringLiteral("--deliver"), QStringLiteral("--queue")} << delivered << false;
    QTest::newRow("after deliveries, records queued, trace on")
        << QStringList{QStringLiteral("--deliver"), QStringLiteral("--queue"), QStringLiteral("--trace")}
        << delivered << false;
    const QString twice = QStringLiteral("ending with 900 deliveries\n");
    QTest::newRow("application object made anew")
        << QStringList{QStringLiteral("--deliver"), QStringLiteral("--recreate")} << twice << false;
    QTest::newRow("application object made anew, records queued, trace on")
        << QStringList{QStringLiteral("--deliver"), QStringLiteral("--recreate"), QStringLiteral("--queue"),
                       QStringLiteral("--trace")}
        << twice << false;
    // A poster follows the worker: refused while no application object
    // exists, taken again once the new one's worker runs.
    QTest::newRow("application object made anew, a poster across")
        << QStringList{QStringLiteral("--deliver"), QStringLiteral("--recreate"), QStringLiteral("--poster")}
        << QStringLiteral("poster without an application object: false, after: true\nending with 901 deliveries\n")
        << false;
    QTest::newRow("stopped, then application object made anew between two slices")
        << QStringList{QStringLiteral("--sliced"), QStringLiteral("--stop")}
        << QStringLiteral("ending with 100 deliveries\n") << false;
    QTest::newRow("idle worker, watchdog on") << QStringList{} << none << true;
    QTest::newRow("after deliveries, records queued, watchdog on")
        << QStringList{QStringLiteral("--deliver"), QStringLiteral("--queue")} << delivered << true;
    QTest::newRow("application object made anew, watchdog on")
        << QStringList{QStringLiteral("--deliver"), QStringLiteral("--recreate")} << twice << true;
}

void tst_Exit::endsWithServiceAlive()
{
    QFETCH(QStringList, options);
    QFETCH(bool, watchdog);

    QProcess host;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (watchdog)
        environment.insert(QStringLiteral("NOTIFY_WATCHDOG_MS"), QStringLiteral("1"));
    else
        environment.remove(QStringLiteral("NOTIFY_WATCHDOG_MS"));
    host.setProcessEnvironment(environment);
    host.start(QStringLiteral(EXIT_HOST_FILE), QStringList{QStringLiteral(SERVICE_PLUGIN_FILE)} + options);
    QVERIFY2(host.waitForStarted(kBoundMs), qPrintable(host.errorString()));
    const bool ended = host.waitForFinished(kBoundMs);
    if (!ended) {
        host.kill();
        host.waitForFinished(kBoundMs);
    }
    const QString out = QString::fromLocal8Bit(host.readAllStandardOutput())
                            .replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QVERIFY2(ended, qPrintable(QStringLiteral("still running after %1 ms; its output: %2")
                                   .arg(kBoundMs).arg(out)));
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QTEST(out, "output");
    QCOMPARE(host.exitCode(), 0);
}

QTEST_GUILESS_MAIN(tst_Exit)
#include "tst_exit.moc"
