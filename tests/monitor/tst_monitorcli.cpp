#include <QtTest>

#include <QProcess>
#include <QTemporaryDir>

// notify-monitor as a program: its options, its exit status, and what it
// says when it cannot open a window.
class tst_MonitorCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void textWithoutADisplay_data();
    void textWithoutADisplay();
    void noWindowIsOneLine_data();
    void noWindowIsOneLine();
    void screenshotExitStatus_data();
    void screenshotExitStatus();

private:
    struct Result
    {
        int exitCode = -1;
        QProcess::ExitStatus exitStatus = QProcess::CrashExit;
        QString out;
        QString err;
    };

    // Runs notify-monitor with the environment changed: "NAME=value" sets,
    // "-NAME" removes.
    Result run(const QStringList &args, const QStringList &environment);
    QString linkedDir(const QString &name, const QStringList &files);
    QString writeFile(const QString &name, const QByteArray &text);

    QTemporaryDir m_dir;
};

void tst_MonitorCli::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
}

tst_MonitorCli::Result tst_MonitorCli::run(const QStringList &args, const QStringList &environment)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &change : environment) {
        if (change.startsWith(QLatin1Char('-')))
            env.remove(change.mid(1));
        else
            env.insert(change.section(QLatin1Char('='), 0, 0), change.section(QLatin1Char('='), 1));
    }
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(NOTIFY_MONITOR_FILE), args);
    Result result;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitCode();
    result.exitStatus = process.exitStatus();
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

QString tst_MonitorCli::linkedDir(const QString &name, const QStringList &files)
{
    const QString dir = m_dir.filePath(name);
    QDir().mkpath(dir);
    for (const QString &file : files)
        QFile::link(file, dir + QLatin1Char('/') + QFileInfo(file).fileName());
    return dir;
}

QString tst_MonitorCli::writeFile(const QString &name, const QByteArray &text)
{
    QFile file(m_dir.filePath(name));
    if (file.open(QIODevice::WriteOnly))
        file.write(text);
    return file.fileName();
}

void tst_MonitorCli::textWithoutADisplay_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("start");

    QTest::newRow("help") << QStringList{"--help"} << "Usage: ";
    QTest::newRow("help after another option")
        << QStringList{"--plugins", "/nowhere", "-h"} << "Usage: ";
    QTest::newRow("version") << QStringList{"--version"} << "notify-monitor ";
}

// Over ssh, say: help and version need no window.
void tst_MonitorCli::textWithoutADisplay()
{
    QFETCH(QStringList, args);
    QFETCH(QString, start);
    const Result result = run(args, {"-DISPLAY", "-WAYLAND_DISPLAY", "-QT_QPA_PLATFORM"});
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.out.startsWith(start), qPrintable(result.out));
    QCOMPARE(result.err, QString());
}

void tst_MonitorCli::noWindowIsOneLine_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("cause");

    QTest::newRow("no display at all")
        << QStringList{"-DISPLAY", "-WAYLAND_DISPLAY", "-QT_QPA_PLATFORM"}
        << "neither DISPLAY nor WAYLAND_DISPLAY is set";
    QTest::newRow("a display nobody serves")
        << QStringList{"DISPLAY=:9731", "-WAYLAND_DISPLAY", "-QT_QPA_PLATFORM"}
        << ":9731";
    QTest::newRow("a platform that is not there")
        << QStringList{"QT_QPA_PLATFORM=no-such-platform"} << "no-such-platform";
}

// One line naming the cause and the way out, exit status 1: never Qt's abort.
void tst_MonitorCli::noWindowIsOneLine()
{
    QFETCH(QStringList, environment);
    QFETCH(QString, cause);
    const Result result = run({"--plugins", m_dir.path()}, environment);
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.endsWith(QLatin1Char('\n')) && result.err.count(QLatin1Char('\n')) == 1,
             qPrintable(result.err));
    QVERIFY2(result.err.startsWith("notify-monitor: cannot open a window: "), qPrintable(result.err));
    QVERIFY2(result.err.contains(cause), qPrintable(result.err));
    QVERIFY2(result.err.contains("QT_QPA_PLATFORM=offscreen"), qPrintable(result.err));
}

void tst_MonitorCli::screenshotExitStatus_data()
{
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QByteArray>("scenario");  // empty: a file that is not there
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");        // part of standard error

    const QString service = linkedDir("service", {SERVICE_PLUGIN_FILE});
    const QString vault = linkedDir("vault", {VAULT_PLUGIN_FILE});
    const QString all = linkedDir("all", {SERVICE_PLUGIN_FILE, VAULT_PLUGIN_FILE});

    QTest::newRow("ran") << QStringList{all} << QByteArray("send Vault 1 0 0\nwait\n") << 0
                         << QString();
    QTest::newRow("two folders, as notify-host takes them")
        << QStringList{service, vault} << QByteArray("send Vault 1 0 0\n") << 0 << QString();
    QTest::newRow("missing scenario") << QStringList{all} << QByteArray() << 1 << "Cannot read ";
    QTest::newRow("bad line") << QStringList{all} << QByteArray("send Vault 1 0 0\nbogus\n") << 2
                              << ":2: unknown command 'bogus'";
    QTest::newRow("no service to run it on")
        << QStringList{vault} << QByteArray("send Vault 1 0 0\n") << 1 << "did not run";
}

// --screenshot is for scripts: a scenario that cannot run or is bad fails
// them as notify-host would, and leaves no picture.
void tst_MonitorCli::screenshotExitStatus()
{
    QFETCH(QStringList, folders);
    QFETCH(QByteArray, scenario);
    QFETCH(int, exitCode);
    QFETCH(QString, error);

    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
    const QString scenarioPath = scenario.isEmpty() ? m_dir.filePath("missing.scenario")
                                                    : writeFile(tag + ".scenario", scenario);
    const QString picture = m_dir.filePath(tag + ".png");
    QStringList args;
    for (const QString &folder : folders)
        args << "--plugins" << folder;
    args << "--scenario" << scenarioPath << "--screenshot" << picture;

    const Result result = run(args, {"QT_QPA_PLATFORM=offscreen"});
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QVERIFY2(result.exitCode == exitCode, qPrintable(result.err));
    if (exitCode == 0) {
        QFile png(picture);
        QVERIFY(png.open(QIODevice::ReadOnly));
        QCOMPARE(png.read(8), QByteArray("\x89PNG\r\n\x1a\n"));
        return;
    }
    QVERIFY(!QFile::exists(picture));
    QVERIFY2(result.err.contains(error), qPrintable(result.err));
}

QTEST_GUILESS_MAIN(tst_MonitorCli)
#include "tst_monitorcli.moc"
