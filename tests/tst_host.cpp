#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// Runs notify-host as a process, as its users do.
class tst_Host : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void exampleScenario();
    void traceGoesToStandardError();
    void runsScenario_data();
    void runsScenario();
    void waitRunsEveryQueue();
    void monitorInterleavesTraffic();
    void jsonLineByLine();
    void skipsFileThatIsNoPlugin();
    void badScenario_data();
    void badScenario();
    void cannotStart_data();
    void cannotStart();

private:
    // What one finished process left behind. The exit code stays -1 if the host did not start, ran
    // out of time or crashed, so a comparison with an expected status fails in those cases too.
    struct Run
    {
        int exitCode = -1;
        QString out;
        QString err;
    };

    Run runHost(const QStringList &arguments, const QByteArray &input = QByteArray());
    QString writeFile(const QString &name, const QByteArray &contents);
    QString pluginFolder(const QString &name, const QStringList &pluginFiles);

    QTemporaryDir m_dir;
};

void tst_Host::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QFile::exists(QStringLiteral(NOTIFY_HOST_FILE)));
}

tst_Host::Run tst_Host::runHost(const QStringList &arguments, const QByteArray &input)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    environment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(NOTIFY_HOST_FILE), arguments);
    Run run;
    if (!process.waitForStarted(30000))
        return run;
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// Returns the full path, or a null string if the file could not be opened or written in full. The
// bytes are written as given, with no line end conversion, which the rows with control bytes and
// exact lengths need.
QString tst_Host::writeFile(const QString &name, const QByteArray &contents)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    // WriteOnly empties an existing file, so names like run.txt can be used again by the next data
    // row without leftovers of a longer scenario.
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return QString();
    return path;
}

// A plugins folder holding copies of the given plugin files.
QString tst_Host::pluginFolder(const QString &name, const QStringList &pluginFiles)
{
    // Neither mkdir() nor QFile::copy() replaces what exists, and their results are not checked.
    // Each caller therefore needs a folder name of its own, or files of an earlier folder would
    // remain in the new one.
    QDir(m_dir.path()).mkdir(name);
    const QString folder = m_dir.filePath(name);
    // Copies keep their file names, because the expected error messages contain them.
    for (const QString &file : pluginFiles)
        QFile::copy(file, folder + QLatin1Char('/') + QFileInfo(file).fileName());
    return folder;
}

// Without arguments the host runs the shipped example from its own plugins
// folder; the output is the one the README shows.
void tst_Host::exampleScenario()
{
    QFile expected(QStringLiteral(EXAMPLE_OUTPUT_FILE));
    QVERIFY(expected.open(QIODevice::ReadOnly));
    const Run run = runHost({});
    QCOMPARE(run.err, QString());
    QCOMPARE(run.out, QString::fromUtf8(expected.readAll()));
    QCOMPARE(run.exitCode, 0);
}

void tst_Host::traceGoesToStandardError()
{
    const QString scenario = writeFile(QStringLiteral("trace.txt"), "send Vault 1 0 0\n");
    const Run quiet = runHost({QStringLiteral("--plugins"), QStringLiteral(NOTIFY_PLUGIN_DIR), scenario});
    const Run traced = runHost({QStringLiteral("--trace"), scenario});
    QCOMPARE(quiet.exitCode, 0);
    QCOMPARE(traced.exitCode, 0);
    QCOMPARE(quiet.err, QString());
    QCOMPARE(traced.out, quiet.out);
    QVERIFY2(traced.err.contains(QLatin1String(
                 "..\\..\\src\\NotifyServicePlugin\\NotifyUIService.cpp: CNotifyUIService called\n")),
             qPrintable(traced.err));
    QVERIFY(traced.err.contains(QLatin1String(
        "..\\..\\src\\NotifyServicePlugin\\NotifyUIService.cpp: SendNotify: SendNotify Success\n")));
}

void tst_Host::runsScenario_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<QString>("output");

    const QString init = QStringLiteral("[Logger] Init: subscribed to event 7\n");
    QTest::newRow("quoted and empty names")
        << QByteArray("subscribe \"\" 5   # the empty name is a name\n"
                      "subscribe \"My Plugin\" 5\n"
                      "unsubscribe \"\" 5\n"
                      "post \"\" 1 2 3\n"
                      "send \"My Plugin\" 1 2 3\n")
        << init + QStringLiteral("subscribe \"\" 5 -> true\n"
                                 "subscribe \"My Plugin\" 5 -> true\n"
                                 "unsubscribe \"\" 5 -> true\n"
                                 "post \"\" 1 2 3 -> false\n"
                                 "send \"My Plugin\" 1 2 3 -> -1\n");
    QTest::newRow("wait with nothing queued")
        << QByteArray("wait\nwait\n") << init + QStringLiteral("wait -> true\nwait -> true\n");
    QTest::newRow("after destroy, a new service")
        << QByteArray("destroy\n"
                      "send Vault 1 0 0\n"
                      "push 7 0 0\n"
                      "subscribe Logger 8\n"
                      "post Logger 8 1 2\n"
                      "wait\n"
                      "destroy\n")
        << init + QStringLiteral("destroy -> true\n"
                                 "[Vault] got 1 (0, 0): locked\n"
                                 "send Vault 1 0 0 -> 0\n"
                                 "push 7 0 0 -> true\n"   // Logger's subscription went with the old service
                                 "subscribe Logger 8 -> true\n"
                                 "post Logger 8 1 2 -> true\n"
                                 "[Logger] got 8 (1, 2)\n"
                                 "wait -> true\n"
                                 "destroy -> true\n");
    QTest::newRow("stop, then nothing arrives")
        << QByteArray("post Logger 1 0 0\nwait\nstop\npost Logger 2 0 0\nbroadcast 3 0 0\nwait\n")
        << init + QStringLiteral("post Logger 1 0 0 -> true\n"
                                 "[Logger] got 1 (0, 0)\n"
                                 "wait -> true\n"
                                 "stop -> true\n"
                                 "post Logger 2 0 0 -> true\n"
                                 "broadcast 3 0 0 -> true\n"
                                 "wait -> false\n");
    // One name only where several pairs are listed: the order across names
    // is the registry's own. After a wait, an empty slot run may still be on
    // its way; a new service has none.
    QTest::newRow("subscriptions and pending")
        << QByteArray("subscriptions\n"
                      "subscribe Vault 9\n"
                      "subscribe Vault 6\n"
                      "subscriptions Vault\n"
                      "subscriptions Toolbar\n"
                      "unsubscribe Logger 7\n"
                      "subscriptions Logger\n"
                      "pending\n"
                      "post Logger 1 0 0\n"
                      "broadcast 5 0 0\n"
                      "push 6 0 0\n"
                      "pending\n"
                      "wait\n"
                      "destroy\n"
                      "subscriptions\n"
                      "pending\n"
                      "stop\n"
                      "pending\n")
        << init + QStringLiteral("subscriptions -> Logger:7\n"
                                 "subscribe Vault 9 -> true\n"
                                 "subscribe Vault 6 -> true\n"
                                 "subscriptions Vault -> Vault:6 Vault:9\n"
                                 "subscriptions Toolbar -> none\n"
                                 "unsubscribe Logger 7 -> true\n"
                                 "subscriptions Logger -> none\n"
                                 "pending -> posts=0 broadcasts=0 pushes=0 worker=running scheduled=false\n"
                                 "post Logger 1 0 0 -> true\n"
                                 "broadcast 5 0 0 -> true\n"
                                 "push 6 0 0 -> true\n"
                                 "pending -> posts=1 broadcasts=1 pushes=1 worker=running scheduled=true\n"
                                 "[Logger] got 1 (0, 0)\n"
                                 "[Logger] got 5 (0, 0)\n"
                                 "[Vault] got 5 (0, 0): not for me\n"
                                 "[Vault] got 6 (0, 0): not for me\n"
                                 "wait -> true\n"
                                 "destroy -> true\n"
                                 "subscriptions -> none\n"
                                 "pending -> posts=0 broadcasts=0 pushes=0 worker=running scheduled=false\n"
                                 "stop -> true\n"
                                 "pending -> posts=0 broadcasts=0 pushes=0 worker=stopped scheduled=false\n");
}

// Scenarios from standard input, with the default plugins folder.
void tst_Host::runsScenario()
{
    QFETCH(QByteArray, scenario);
    const Run run = runHost({QStringLiteral("-")}, scenario);
    QCOMPARE(run.err, QString());
    QTEST(run.out, "output");
    QCOMPARE(run.exitCode, 0);
}

// Posts, pushes and broadcasts are delivered through different signals of the
// worker, in passes that race with the host: each wait must still see all of
// its round's deliveries before it returns.
void tst_Host::waitRunsEveryQueue()
{
    const int rounds = 50;
    QByteArray scenario;
    for (int round = 0; round < rounds; ++round) {
        const QByteArray r = QByteArray::number(round);
        scenario += "push 7 " + r + " 1\nbroadcast 5 " + r + " 2\npost Logger 3 " + r + " 3\nwait\n";
    }
    const Run run = runHost({QStringLiteral("-")}, scenario);
    QCOMPARE(run.exitCode, 0);

    QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.takeFirst(), QStringLiteral("[Logger] Init: subscribed to event 7"));
    for (int round = 0; round < rounds; ++round) {
        const int waitLine = lines.indexOf(QStringLiteral("wait -> true"));
        QVERIFY2(waitLine >= 0, qPrintable(run.out));
        QStringList got = lines.mid(0, waitLine);
        lines = lines.mid(waitLine + 1);
        got.sort();
        const QString r = QString::number(round);
        QStringList expected = {
            QStringLiteral("[Logger] got 3 (%1, 3)").arg(r),
            QStringLiteral("[Logger] got 5 (%1, 2)").arg(r),
            QStringLiteral("[Logger] got 7 (%1, 1)").arg(r),
            QStringLiteral("[Vault] got 5 (%1, 2): not for me").arg(r),
            QStringLiteral("broadcast 5 %1 2 -> true").arg(r),
            QStringLiteral("post Logger 3 %1 3 -> true").arg(r),
            QStringLiteral("push 7 %1 1 -> true").arg(r),
        };
        expected.sort();
        QCOMPARE(got, expected);
    }
}

// Each traffic line where it happened: an operation's before its command's
// result, a delivery's after what the receiver printed. The host's own
// waiting leaves no traffic.
void tst_Host::monitorInterleavesTraffic()
{
    const QByteArray scenario = "subscribe Vault 9\n"
                                "push 9 1 2\n"
                                "wait\n"
                                "post Toolbar 3 10 20\n"
                                "send \"No Such\" 1 0 0\n"
                                "send Vault 2 1111 0\n";
    Run run = runHost({QStringLiteral("--monitor"), QStringLiteral("-")}, scenario);
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    run.out.replace(QRegularExpression(QStringLiteral(" time=\\d+\n")), QStringLiteral(" time=T\n"));
    run.out.replace(QRegularExpression(QStringLiteral(" queued_us=\\d+ ")), QStringLiteral(" queued_us=Q "));
    QCOMPARE(run.out,
             QStringLiteral(
                 "subscribe done plugin=\"Logger\" event=7 result=1 time=T\n"
                 "[Logger] Init: subscribed to event 7\n"
                 "subscribe done plugin=\"Vault\" event=9 result=1 time=T\n"
                 "subscribe Vault 9 -> true\n"
                 "push done event=9 p1=1 p2=2 result=1 time=T\n"
                 "push 9 1 2 -> true\n"
                 "[Vault] got 9 (1, 2): not for me\n"
                 "deliver-push done plugin=\"Vault\" event=9 p1=1 p2=2 result=0 queued_us=Q time=T\n"
                 "wait -> true\n"
                 "post refused plugin=\"Toolbar\" event=3 p1=10 p2=20 result=0 reason=\"not a receiver\" time=T\n"
                 "post Toolbar 3 10 20 -> false\n"
                 "send refused plugin=\"No Such\" event=1 p1=0 p2=0 result=-1 reason=\"unknown plugin\" time=T\n"
                 "send \"No Such\" 1 0 0 -> -1\n"
                 "[Vault] got 2 (1111, 0): wrong code, answering 403\n"
                 "send done plugin=\"Vault\" event=2 p1=1111 p2=0 result=403 time=T\n"
                 "send Vault 2 1111 0 -> 403\n"
                 "destroy done result=1 time=T\n"));
}

// Every line of --json is one JSON object that a strict parser reads on its
// own, jq included, with an awkward name intact; and it tells the same story
// as the text.
void tst_Host::jsonLineByLine()
{
    const QString name = QStringLiteral("tab\there \\ Gr\u00f6\u00dfe \U0001F642 \u202e{x}");
    const QByteArray scenario = "send \"" + name.toUtf8() + "\" 1 2 3\n"
                                "post Logger 3 10 20\n"
                                "wait\n"
                                "push 7 0 0\n"
                                "wait\n";
    const Run json = runHost({QStringLiteral("--json"), QStringLiteral("-")}, scenario);
    const Run text = runHost({QStringLiteral("-")}, scenario);
    QCOMPARE(json.err, QString());
    QCOMPARE(json.exitCode, 0);

    QStringList story;
    QStringList kinds;
    const QStringList lines = json.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(),
                 qPrintable(error.errorString() + QStringLiteral(": ") + line));
        const QJsonObject object = document.object();
        const QString type = object.value(QStringLiteral("type")).toString();
        if (type == QLatin1String("command")) {
            story.append(object.value(QStringLiteral("command")).toString() + QStringLiteral(" -> ")
                         + object.value(QStringLiteral("result")).toString());
        } else if (type == QLatin1String("output")) {
            story.append(object.value(QStringLiteral("text")).toString());
        } else {
            QCOMPARE(type, QStringLiteral("traffic"));
            QCOMPARE(object.size(), 11);
            kinds.append(object.value(QStringLiteral("kind")).toString());
            if (kinds.last() == QLatin1String("send")) {
                QCOMPARE(object.value(QStringLiteral("plugin")).toString(), name);
                QCOMPARE(object.value(QStringLiteral("reason")).toString(), QStringLiteral("unknown plugin"));
                QCOMPARE(object.value(QStringLiteral("p2")).toInt(), 3);
            }
        }
    }
    QCOMPARE(story.join(QLatin1Char('\n')) + QLatin1Char('\n'), text.out);
    QCOMPARE(kinds, (QStringList{"subscribe", "send", "post", "deliver-post", "push", "deliver-push",
                                 "destroy"}));

    const QString jq = QStandardPaths::findExecutable(QStringLiteral("jq"));
    QVERIFY2(!jq.isEmpty(), "jq not found (scripts/install-deps.sh installs it)");
    QProcess reader;
    reader.start(jq, {QStringLiteral("-c"), QStringLiteral(".type")});
    QVERIFY(reader.waitForStarted(30000));
    reader.write(json.out.toUtf8());
    reader.closeWriteChannel();
    QVERIFY(reader.waitForFinished(30000));
    QCOMPARE(reader.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(reader.readAllStandardOutput()).count(QLatin1Char('\n')), lines.size());
}

void tst_Host::skipsFileThatIsNoPlugin()
{
    const QString folder = pluginFolder(QStringLiteral("with-broken"),
                                        {QStringLiteral(SERVICE_PLUGIN_FILE),
                                         QStringLiteral(TOOLBAR_PLUGIN_FILE)});
    QVERIFY(writeFile(QStringLiteral("with-broken/libbroken.so"), "not a library").size());
    const Run run = runHost({QStringLiteral("--plugins"), folder, QStringLiteral("-")}, "plugins\n");
    QCOMPARE(run.out, QStringLiteral("plugins -> NotifyPlugin Toolbar\n"));
    QVERIFY2(run.err.startsWith(QStringLiteral("notify-host: skipped %1/libbroken.so: ").arg(folder)),
             qPrintable(run.err));
    QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
    QCOMPARE(run.exitCode, 0);
}

// Every bad line is reported, and nothing runs: not even the plugins load.
void tst_Host::badScenario_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<QString>("errors");

    QTest::newRow("unknown command") << QByteArray("wait\nsned Vault 1 2 3\n")
                                     << "%1:2: unknown command 'sned'\n";
    QTest::newRow("wrong number of arguments")
        << QByteArray("# comment\n\npush 1 2\n")
        << "%1:3: wrong number of arguments, expected 'push EVENT P1 P2'\n";
    QTest::newRow("not an integer") << QByteArray("subscribe Logger seven\n")
                                    << "%1:1: 'seven' is not a 32-bit integer\n";
    QTest::newRow("int overflow") << QByteArray("send Vault 1 2147483648 0\n")
                                  << "%1:1: '2147483648' is not a 32-bit integer\n";
    QTest::newRow("unterminated quote") << QByteArray("post \"Logger 1 2 3\n")
                                        << "%1:1: unterminated quote\n";
    QTest::newRow("every bad line")
        << QByteArray("stop\nfoo\nwait\nwait 1\n")
        << "%1:2: unknown command 'foo'\n%1:4: wrong number of arguments, expected 'wait'\n";
}

void tst_Host::badScenario()
{
    QFETCH(QByteArray, scenario);
    QFETCH(QString, errors);
    const QString file = writeFile(QStringLiteral("bad.txt"), scenario);

    const Run fromFile = runHost({QStringLiteral("--trace"), file});
    QCOMPARE(fromFile.out, QString());
    QCOMPARE(fromFile.err, errors.arg(file));
    QCOMPARE(fromFile.exitCode, 2);

    const Run fromInput = runHost({QStringLiteral("-")}, scenario);
    QCOMPARE(fromInput.err, errors.arg(QStringLiteral("<stdin>")));
    QCOMPARE(fromInput.exitCode, 2);
}

void tst_Host::cannotStart_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    const QString missing = m_dir.filePath(QStringLiteral("missing.txt"));
    QTest::newRow("missing scenario")
        << QStringList{missing}
        << QStringLiteral("notify-host: cannot read %1: No such file or directory\n").arg(missing);
    const QString folder = pluginFolder(QStringLiteral("no-service"),
                                        {QStringLiteral(LOGGER_PLUGIN_FILE)});
    QTest::newRow("no service in the plugins folder")
        << QStringList{QStringLiteral("--plugins"), folder, QStringLiteral("-")}
        << QStringLiteral("notify-host: no plugin in %1 hands out the notification service "
                          "(interface 0x2011)\n").arg(folder);
    const QString nowhere = m_dir.filePath(QStringLiteral("nowhere"));
    QTest::newRow("no plugins folder")
        << QStringList{QStringLiteral("--plugins"), nowhere, QStringLiteral("-")}
        << QStringLiteral("notify-host: no plugins folder %1\n").arg(nowhere);
}

void tst_Host::cannotStart()
{
    QFETCH(QStringList, arguments);
    const Run run = runHost(arguments, "wait\n");
    QCOMPARE(run.out, QString());
    QTEST(run.err, "error");
    QCOMPARE(run.exitCode, 1);
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_Host)
#include "tst_host.moc"
