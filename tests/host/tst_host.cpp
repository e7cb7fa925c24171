#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "TraceEventCheck.h"

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <memory>

#include "LineDiff.h"
#include "OutputFiles.h"

namespace {

#ifdef Q_OS_UNIX
// A pseudo-terminal: what the program opens as its terminal is slavePath();
// what it writes there is read back through readAll().
class Terminal
{
public:
    Terminal()
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            return;
        m_slavePath = QString::fromLocal8Bit(ptsname(m_master));
        // Held open so that the terminal does not hang up when the program
        // closes its end, and what it wrote stays readable.
        m_slave = ::open(ptsname(m_master), O_RDWR | O_NOCTTY);
        fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    }
    ~Terminal()
    {
        if (m_slave >= 0)
            ::close(m_slave);
        if (m_master >= 0)
            ::close(m_master);
    }
    bool isValid() const { return m_slave >= 0; }
    QString slavePath() const { return m_slavePath; }
    void type(const QByteArray &keys)
    {
        QCOMPARE(::write(m_master, keys.constData(), size_t(keys.size())), ssize_t(keys.size()));
    }
    QByteArray readAll()
    {
        QByteArray bytes;
        char buffer[4096];
        ssize_t read;
        while ((read = ::read(m_master, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, int(read));
        return bytes;
    }

private:
    Q_DISABLE_COPY(Terminal)

    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
};

// A process that may write no file larger than its cap: a spool that runs
// away ends it (SIGXFSZ) instead of filling the disk.
class CappedProcess : public QProcess
{
public:
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    explicit CappedProcess(rlim_t bytes)
    {
        setChildProcessModifier([bytes] { capFileSize(bytes); });
    }
#else
    explicit CappedProcess(rlim_t bytes)
        : m_bytes(bytes)
    {
    }

protected:
    void setupChildProcess() override { capFileSize(m_bytes); }

private:
    rlim_t m_bytes;
#endif

private:
    static void capFileSize(rlim_t bytes)
    {
        const struct rlimit limit = {bytes, bytes};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
};
#endif

} // namespace

// Runs notify-host as a process, as its users do.
class tst_Host : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void exampleScenario();
    void timelineOfTheExampleScenario();
    void traceGoesToStandardError();
    void runsScenario_data();
    void runsScenario();
    void waitRunsEveryQueue();
    void monitorInterleavesTraffic_data();
    void monitorInterleavesTraffic();
    void jsonLineByLine();
    void watchdogWarnsWhileTheCallRuns_data();
    void watchdogWarnsWhileTheCallRuns();
    void statisticsTable();
    void pluginProblems_data();
    void pluginProblems();
    void firstCopyServes_data();
    void firstCopyServes();
    void initThrows_data();
    void initThrows();
    void hostileNamesEscaped_data();
    void hostileNamesEscaped();
    void pluginThrowsAtACommand_data();
    void pluginThrowsAtACommand();
    void badScenario_data();
    void badScenario();
    void cannotStart_data();
    void cannotStart();
    void spoolLimit_data();
    void spoolLimit();
    void endlessProducerStopsAtTheLimit();
    void runawaySourcesAreBounded_data();
    void runawaySourcesAreBounded();
    void helpAndVersion();
    void terminalRunsEachLineAsTyped();
    void liveInputDeliversWhileWaiting_data();
    void liveInputDeliversWhileWaiting();
    void streamHoldsAFastProducerBack();
    void progressOnlyOnTerminal();

private:
    struct Run
    {
        int exitCode = -1;
        QString out;
        QString err;
        QByteArray outBytes; // as written: JSON is UTF-8, the rest local 8-bit
    };

    Run runHost(const QStringList &arguments, const QByteArray &input = QByteArray(),
                const QProcessEnvironment &extra = QProcessEnvironment());
    Run runIn(QProcess &process, const QStringList &arguments, const QByteArray &input,
              const QProcessEnvironment &extra = QProcessEnvironment());
    // What it wrote, from files when given (runIn), else from its pipes;
    // boundMs: how long the host may take to end before it is killed.
    Run finish(QProcess &process, const OutputFiles *files = nullptr, int boundMs = 60000);
    void startHost(QProcess &process, const QStringList &arguments,
                   const QProcessEnvironment &extra = QProcessEnvironment());
    QString writeFile(const QString &name, const QByteArray &contents);
    QString pluginFolder(const QString &name, const QStringList &pluginFiles);
    // --plugins with a folder of the service and the Echo test plugin.
    QStringList echoPlugins() const;

    QTemporaryDir m_dir;
    QString m_echoFolder;
};

void tst_Host::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QFile::exists(QStringLiteral(NOTIFY_HOST_FILE)));
    m_echoFolder = pluginFolder(QStringLiteral("echo"), {QStringLiteral(SERVICE_PLUGIN_FILE),
                                                        QStringLiteral(ECHO_PLUGIN_FILE)});
}

QStringList tst_Host::echoPlugins() const
{
    return {QStringLiteral("--plugins"), m_echoFolder};
}

void tst_Host::startHost(QProcess &process, const QStringList &arguments,
                         const QProcessEnvironment &extra)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    environment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    environment.insert(extra);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(NOTIFY_HOST_FILE), arguments);
}

namespace {

// The host's streams are in text mode: on Windows its lines end in CR LF.
QString plainLines(const QByteArray &output)
{
    return QString::fromLocal8Bit(output).replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

// What the platform says of a file that is not there.
QString missingFileReason(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString() : file.errorString();
}

} // namespace

tst_Host::Run tst_Host::finish(QProcess &process, const OutputFiles *files, int boundMs)
{
    Run run;
    const bool finished = process.waitForFinished(boundMs);
    // A host that crashed or hung still shows what it wrote, a sanitizer's
    // report among it, so that the failing comparison says why.
    if (finished && process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    else if (finished)
        run.err = QStringLiteral("crashed: ");
    else {
        process.kill();
        process.waitForFinished(30000);
    }
    run.outBytes = files ? files->out() : process.readAllStandardOutput();
    run.out = plainLines(run.outBytes);
    run.err += plainLines(files ? files->err() : process.readAllStandardError());
    return run;
}

tst_Host::Run tst_Host::runHost(const QStringList &arguments, const QByteArray &input,
                                const QProcessEnvironment &extra)
{
    QProcess process;
    return runIn(process, arguments, input, extra);
}

tst_Host::Run tst_Host::runIn(QProcess &process, const QStringList &arguments,
                              const QByteArray &input, const QProcessEnvironment &extra)
{
    const OutputFiles files(process, m_dir.path());
    startHost(process, arguments, extra);
    if (!process.waitForStarted(30000))
        return Run();
    process.write(input);
    process.closeWriteChannel();
    return finish(process, &files);
}

QString tst_Host::writeFile(const QString &name, const QByteArray &contents)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return QString();
    return path;
}

// A plugins folder holding copies of the given plugin files.
QString tst_Host::pluginFolder(const QString &name, const QStringList &pluginFiles)
{
    QDir(m_dir.path()).mkdir(name);
    const QString folder = m_dir.filePath(name);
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
    const QString output = QString::fromUtf8(expected.readAll());
    const Run run = runHost({});
    QCOMPARE(run.err, QString());
    QVERIFY2(run.out == output, qPrintable(LineDiff::of(output, run.out)));
    QCOMPARE(run.exitCode, 0);
}

// Every send and delivery of the run as a slice on its plugin's lane, with a
// flow from each cause the file holds; the same run converted from its
// --json capture draws the same calls (and the destroy made as the host
// ends, after the file was written).
void tst_Host::timelineOfTheExampleScenario()
{
    const QString path = m_dir.filePath(QStringLiteral("run.json"));
    const Run run = runHost({QStringLiteral("--json"), QStringLiteral("--timeline"), path});
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray document = file.readAll();
    QCOMPARE(TraceEventCheck::problems(document), QStringList());

    int calls = 0;
    QSet<qint64> causes;
    const QStringList lines = QString::fromUtf8(run.outBytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        const QString kind = object.value(QStringLiteral("kind")).toString();
        if (kind == QLatin1String("send") || kind.startsWith(QLatin1String("deliver-")))
            ++calls;
        if (object.value(QStringLiteral("type")) == QLatin1String("traffic")
            && object.value(QStringLiteral("cause")).toInt() != 0)
            causes.insert(object.value(QStringLiteral("id")).toInt());
    }
    QVERIFY(calls > 5);
    int slices = 0;
    int flows = 0;
    for (const QJsonObject &event : TraceEventCheck::events(document)) {
        if (event.value(QStringLiteral("cat")) == QLatin1String("call"))
            ++slices;
        if (event.value(QStringLiteral("ph")) == QLatin1String("f"))
            ++flows;
    }
    QCOMPARE(slices, calls);
    QCOMPARE(flows, causes.size());

    const QString capture = writeFile(QStringLiteral("run.capture"), run.outBytes);
    const QString converted = m_dir.filePath(QStringLiteral("converted.json"));
    const Run convert = runHost({QStringLiteral("--timeline"), converted, QStringLiteral("--from"), capture});
    QCOMPARE(convert.err, QString());
    QCOMPARE(convert.exitCode, 0);
    QFile again(converted);
    QVERIFY(again.open(QIODevice::ReadOnly));
    const QByteArray convertedDocument = again.readAll();
    QCOMPARE(TraceEventCheck::problems(convertedDocument), QStringList());
    int convertedSlices = 0;
    for (const QJsonObject &event : TraceEventCheck::events(convertedDocument)) {
        if (event.value(QStringLiteral("cat")) == QLatin1String("call"))
            ++convertedSlices;
    }
    QCOMPARE(convertedSlices, calls);

    // A file that cannot be written fails the run, once it has run.
    const QString nowhere = m_dir.filePath(QStringLiteral("no/such/run.json"));
    const Run unwritten = runHost({QStringLiteral("--timeline"), nowhere});
    QCOMPARE(unwritten.exitCode, 1);
    QVERIFY2(unwritten.err.startsWith(QStringLiteral("notify-host: cannot write %1: ").arg(nowhere)),
             qPrintable(unwritten.err));
}

void tst_Host::traceGoesToStandardError()
{
    const QString scenario = writeFile(QStringLiteral("trace.txt"), "send Echo 1 0 0\n");
    const Run quiet = runHost(echoPlugins() << scenario);
    const Run traced = runHost(echoPlugins() << QStringLiteral("--trace") << scenario);
    QCOMPARE(quiet.exitCode, 0);
    QCOMPARE(traced.exitCode, 0);
    QCOMPARE(quiet.err, QString());
    QCOMPARE(quiet.out, QStringLiteral("[Echo] got 1 (0, 0)\nsend Echo 1 0 0 -> 0\n"));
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

    QTest::newRow("quoted and empty names")
        << QByteArray("subscribe \"\" 5   # the empty name is a name\n"
                      "subscribe \"My Plugin\" 5\n"
                      "unsubscribe \"\" 5\n"
                      "post \"\" 1 2 3\n"
                      "send \"My Plugin\" 1 2 3\n")
        << QStringLiteral("subscribe \"\" 5 -> true\n"
                          "subscribe \"My Plugin\" 5 -> true\n"
                          "unsubscribe \"\" 5 -> true\n"
                          "post \"\" 1 2 3 -> false\n"
                          "send \"My Plugin\" 1 2 3 -> -1\n");
    QTest::newRow("hex numbers, echoed in decimal")
        << QByteArray("send Echo 0x2011 -0x10 0XfF\n")
        << QStringLiteral("[Echo] got 8209 (-16, 255)\nsend Echo 8209 -16 255 -> 255\n");
    QTest::newRow("wait with nothing queued")
        << QByteArray("wait\nwait\n") << QStringLiteral("wait -> true\nwait -> true\n");
    QTest::newRow("destroy drops every subscription; a new service")
        << QByteArray("subscribe Echo 7\n"
                      "destroy\n"
                      "send Echo 1 0 0\n"
                      "push 7 0 0\n"
                      "wait\n"
                      "subscribe Echo 8\n"
                      "push 8 1 2\n"
                      "wait\n"
                      "destroy\n")
        << QStringLiteral("subscribe Echo 7 -> true\n"
                          "destroy -> true\n"
                          "[Echo] got 1 (0, 0)\n"
                          "send Echo 1 0 0 -> 0\n"
                          "push 7 0 0 -> true\n" // the subscription went with the old service
                          "wait -> true\n"
                          "subscribe Echo 8 -> true\n"
                          "push 8 1 2 -> true\n"
                          "[Echo] got 8 (1, 2)\n"
                          "wait -> true\n"
                          "destroy -> true\n");
    QTest::newRow("stop, then nothing arrives")
        << QByteArray("post Echo 1 0 0\nwait\nstop\npost Echo 2 0 0\nbroadcast 3 0 0\nwait\n")
        << QStringLiteral("post Echo 1 0 0 -> true\n"
                          "[Echo] got 1 (0, 0)\n"
                          "wait -> true\n"
                          "stop -> true\n"
                          "post Echo 2 0 0 -> false\n"
                          "broadcast 3 0 0 -> false\n"
                          "wait -> false\n");
    // Accepted before the stop, so delivered: wait waits for it, and still
    // says the worker is stopped.
    QTest::newRow("stop right after a post, which still arrives")
        << QByteArray("post Echo 1 0 0\nstop\nwait\npending\n")
        << QStringLiteral("post Echo 1 0 0 -> true\n"
                          "stop -> true\n"
                          "[Echo] got 1 (0, 0)\n"
                          "wait -> false\n"
                          "pending -> posts=0 broadcasts=0 pushes=0 worker=stopped scheduled=false\n");
    // One thread, so that the order is the thread's own; refused, and so
    // none, after a stop.
    QTest::newRow("threadpost")
        << QByteArray("threadpost 1 3 Echo 4\nwait\nthreadpost 2 0 Echo 4\nstop\nthreadpost 2 5 Echo 4\n")
        << QStringLiteral("threadpost 1 3 Echo 4 -> 3\n"
                          "[Echo] got 4 (0, 0)\n"
                          "[Echo] got 4 (0, 1)\n"
                          "[Echo] got 4 (0, 2)\n"
                          "wait -> true\n"
                          "threadpost 2 0 Echo 4 -> 0\n"
                          "stop -> true\n"
                          "threadpost 2 5 Echo 4 -> 0\n");
    QTest::newRow("control characters in a name are escaped when echoed")
        << QByteArray("subscribe \"a\x1b[2Jb\tc\x7f\" 1\n")
        << QStringLiteral("subscribe \"a\\x1b[2Jb\\x09c\\x7f\" 1 -> true\n");
    // Subscriptions in push order: oldest first.
    QTest::newRow("subscriptions and pending")
        << QByteArray("subscriptions\n"
                      "subscribe Echo 9\n"
                      "subscribe Echo 6\n"
                      "subscriptions\n"
                      "subscriptions Nobody\n"
                      "pending\n"
                      "post Echo 1 0 0\n"
                      "broadcast 5 0 0\n"
                      "push 6 0 0\n"
                      "pending\n"
                      "wait\n"
                      "pending\n"
                      "unsubscribe Echo 9\n"
                      "subscriptions Echo\n"
                      "destroy\n"
                      "subscriptions\n"
                      "pending\n"
                      "stop\n"
                      "pending\n")
        << QStringLiteral("subscriptions -> none\n"
                          "subscribe Echo 9 -> true\n"
                          "subscribe Echo 6 -> true\n"
                          "subscriptions -> Echo:9 Echo:6\n"
                          "subscriptions Nobody -> none\n"
                          "pending -> posts=0 broadcasts=0 pushes=0 worker=running scheduled=false\n"
                          "post Echo 1 0 0 -> true\n"
                          "broadcast 5 0 0 -> true\n"
                          "push 6 0 0 -> true\n"
                          "pending -> posts=1 broadcasts=1 pushes=1 worker=running scheduled=true\n"
                          "[Echo] got 1 (0, 0)\n"
                          "[Echo] got 5 (0, 0)\n"
                          "[Echo] got 6 (0, 0)\n"
                          "wait -> true\n"
                          "pending -> posts=0 broadcasts=0 pushes=0 worker=running scheduled=false\n"
                          "unsubscribe Echo 9 -> true\n"
                          "subscriptions Echo -> Echo:6\n"
                          "destroy -> true\n"
                          "subscriptions -> none\n"
                          "pending -> posts=0 broadcasts=0 pushes=0 worker=running scheduled=false\n"
                          "stop -> true\n"
                          "pending -> posts=0 broadcasts=0 pushes=0 worker=stopped scheduled=false\n");
}

// Scenarios from standard input (a pipe) and from a file give the same.
void tst_Host::runsScenario()
{
    QFETCH(QByteArray, scenario);
    const Run fromInput = runHost(echoPlugins() << QStringLiteral("-"), scenario);
    QCOMPARE(fromInput.err, QString());
    QTEST(fromInput.out, "output");
    QCOMPARE(fromInput.exitCode, 0);

    const Run fromFile = runHost(echoPlugins() << writeFile(QStringLiteral("run.txt"), scenario));
    QCOMPARE(fromFile.err, QString());
    QTEST(fromFile.out, "output");
    QCOMPARE(fromFile.exitCode, 0);
}

// Posts, pushes and broadcasts are delivered through different signals of the
// worker, in passes that race with the host: each wait must still see all of
// its round's deliveries before it returns.
void tst_Host::waitRunsEveryQueue()
{
    const int rounds = 50;
    QByteArray scenario = "subscribe Echo 7\n";
    for (int round = 0; round < rounds; ++round) {
        const QByteArray r = QByteArray::number(round);
        scenario += "push 7 " + r + " 1\nbroadcast 5 " + r + " 2\npost Echo 3 " + r + " 3\nwait\n";
    }
    const Run run = runHost(echoPlugins() << QStringLiteral("-"), scenario);
    QCOMPARE(run.exitCode, 0);

    QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.takeFirst(), QStringLiteral("subscribe Echo 7 -> true"));
    for (int round = 0; round < rounds; ++round) {
        const int waitLine = lines.indexOf(QStringLiteral("wait -> true"));
        QVERIFY2(waitLine >= 0, qPrintable(run.out));
        QStringList got = lines.mid(0, waitLine);
        lines = lines.mid(waitLine + 1);
        got.sort();
        const QString r = QString::number(round);
        QStringList expected = {
            QStringLiteral("[Echo] got 3 (%1, 3)").arg(r),
            QStringLiteral("[Echo] got 5 (%1, 2)").arg(r),
            QStringLiteral("[Echo] got 7 (%1, 1)").arg(r),
            QStringLiteral("broadcast 5 %1 2 -> true").arg(r),
            QStringLiteral("post Echo 3 %1 3 -> true").arg(r),
            QStringLiteral("push 7 %1 1 -> true").arg(r),
        };
        expected.sort();
        QCOMPARE(got, expected);
    }
}

// Each traffic line where it happened: an operation's before its command's
// result, a delivery's after what the receiver printed. The host's own
// waiting leaves no traffic. The logging rule alone shows the lines too, as
// in any other host.
void tst_Host::monitorInterleavesTraffic_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("rules");

    QTest::newRow("--monitor") << QStringList{QStringLiteral("--monitor")} << QString();
    QTest::newRow("the logging rule alone")
        << QStringList() << QStringLiteral("notify.traffic.debug=true");
}

void tst_Host::monitorInterleavesTraffic()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, rules);
    QProcessEnvironment environment;
    if (!rules.isEmpty())
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), rules);
    const QByteArray scenario = "subscribe Echo 9\n"
                                "push 9 1 2\n"
                                "wait\n"
                                "post NotifyPlugin 3 10 20\n"
                                "send \"No Such\" 1 0 0\n"
                                "send Echo 2 1111 403\n";
    Run run = runHost(echoPlugins() + arguments << QStringLiteral("-"), scenario, environment);
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    run.out.replace(QRegularExpression(QStringLiteral(" time=\\d+ time_us=\\d+( handler_us=\\d+)?\n")),
                    QStringLiteral(" time=T\n"));
    run.out.replace(QRegularExpression(QStringLiteral(" queued_us=\\d+ ")), QStringLiteral(" queued_us=Q "));
    QCOMPARE(run.out,
             QStringLiteral(
                 "subscribe done plugin=\"Echo\" event=9 result=1 id=1 cause=0 time=T\n"
                 "subscribe Echo 9 -> true\n"
                 "push done event=9 p1=1 p2=2 result=1 id=2 cause=0 time=T\n"
                 "push 9 1 2 -> true\n"
                 "[Echo] got 9 (1, 2)\n"
                 "deliver-push done plugin=\"Echo\" event=9 p1=1 p2=2 result=2 queued_us=Q id=3 cause=2 time=T\n"
                 "wait -> true\n"
                 "post refused plugin=\"NotifyPlugin\" event=3 p1=10 p2=20 result=0 "
                 "reason=\"not a receiver\" id=4 cause=0 time=T\n"
                 "post NotifyPlugin 3 10 20 -> false\n"
                 "send refused plugin=\"No Such\" event=1 p1=0 p2=0 result=-1 reason=\"unknown plugin\" "
                 "id=5 cause=0 time=T\n"
                 "send \"No Such\" 1 0 0 -> -1\n"
                 "[Echo] got 2 (1111, 403)\n"
                 "send done plugin=\"Echo\" event=2 p1=1111 p2=403 result=403 id=6 cause=0 time=T\n"
                 "send Echo 2 1111 403 -> 403\n"
                 "destroy done result=1 id=7 cause=0 time=T\n"));
}

// Every line of --json is one JSON object that a strict parser reads on its
// own, jq included, with an awkward name intact; and it tells the same story
// as the text.
void tst_Host::jsonLineByLine()
{
    const QString name = QStringLiteral("tab\there \\ Gr\u00f6\u00dfe \U0001F642 \u202e{x}");
    const QByteArray scenario = "send \"" + name.toUtf8() + "\" 1 2 3\n"
                                "post Echo 3 10 20\n"
                                "wait\n"
                                "subscribe Echo 7\n"
                                "push 7 0 0\n"
                                "wait\n";
    const Run json = runHost(echoPlugins() << QStringLiteral("--json") << QStringLiteral("-"), scenario);
    const Run text = runHost(echoPlugins() << QStringLiteral("-"), scenario);
    QCOMPARE(json.err, QString());
    QCOMPARE(json.exitCode, 0);

    QStringList story;
    QStringList kinds;
    QList<int> ids;
    QList<int> causes;
    const QString jsonOut = QString::fromUtf8(json.outBytes).replace(QLatin1String("\r\n"), QLatin1String("\n"));
    const QStringList lines = jsonOut.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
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
            QCOMPARE(object.size(), 15);
            kinds.append(object.value(QStringLiteral("kind")).toString());
            ids.append(object.value(QStringLiteral("id")).toInt());
            causes.append(object.value(QStringLiteral("cause")).toInt());
            if (kinds.last() == QLatin1String("send")) {
                QCOMPARE(object.value(QStringLiteral("plugin")).toString(), name);
                QCOMPARE(object.value(QStringLiteral("reason")).toString(), QStringLiteral("unknown plugin"));
                QCOMPARE(object.value(QStringLiteral("p2")).toInt(), 3);
            }
        }
    }
    // The plain story as the local 8-bit encoding carries it (not UTF-8 on
    // Windows).
    const QString plainStory = story.join(QLatin1Char('\n')) + QLatin1Char('\n');
    QCOMPARE(QString::fromLocal8Bit(plainStory.toLocal8Bit()), text.out);
    QCOMPARE(kinds, (QStringList{"send", "post", "deliver-post", "subscribe", "push", "deliver-push",
                                 "destroy"}));
    // Each delivery's cause is the operation that queued it.
    QCOMPARE(ids, (QList<int>{1, 2, 3, 4, 5, 6, 7}));
    QCOMPARE(causes, (QList<int>{0, 0, 2, 0, 0, 5, 0}));

#ifndef Q_OS_WIN // no jq for Windows here; QJsonDocument read every line above
    const QString jq = QStandardPaths::findExecutable(QStringLiteral("jq"));
    QVERIFY2(!jq.isEmpty(), "jq not found (scripts/install-deps.sh installs it)");
    QProcess reader;
    reader.start(jq, {QStringLiteral("-c"), QStringLiteral(".type")});
    QVERIFY(reader.waitForStarted(30000));
    reader.write(json.outBytes);
    reader.closeWriteChannel();
    QVERIFY(reader.waitForFinished(30000));
    QCOMPARE(reader.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(reader.readAllStandardOutput()).count(QLatin1Char('\n')), lines.size());
#endif
}

// The warnings come from another thread while Echo sleeps in its OnNotify:
// in the one stream of both channels they stand between what Echo printed
// on entry and the command's result, and the closing line follows them.
void tst_Host::watchdogWarnsWhileTheCallRuns_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("lines");

    // Each slow call (600 ms, Echo's event 99 sleeps) beside a short one
    // (20 ms) that gets no warning.
    QTest::newRow("send") << QByteArray("send Echo 99 600 0\npost Echo 99 20 0\nwait\n") << "send"
                          << QStringList{"[Echo] got 99 (600, 0)", "CLOSING", "send Echo 99 600 0 -> 0",
                                         "post Echo 99 20 0 -> true", "[Echo] got 99 (20, 0)", "wait -> true", ""};
    QTest::newRow("post") << QByteArray("post Echo 99 600 0\nwait\nsend Echo 99 20 0\n") << "post"
                          << QStringList{"post Echo 99 600 0 -> true", "[Echo] got 99 (600, 0)", "CLOSING",
                                         "wait -> true", "[Echo] got 99 (20, 0)", "send Echo 99 20 0 -> 0", ""};
    QTest::newRow("broadcast") << QByteArray("broadcast 99 600 0\nwait\nsend Echo 99 20 0\n") << "broadcast"
                               << QStringList{"broadcast 99 600 0 -> true", "[Echo] got 99 (600, 0)", "CLOSING",
                                              "wait -> true", "[Echo] got 99 (20, 0)", "send Echo 99 20 0 -> 0", ""};
    QTest::newRow("push") << QByteArray("subscribe Echo 99\npush 99 600 0\nwait\nsend Echo 99 20 0\n") << "push"
                          << QStringList{"subscribe Echo 99 -> true", "push 99 600 0 -> true",
                                         "[Echo] got 99 (600, 0)", "CLOSING", "wait -> true",
                                         "[Echo] got 99 (20, 0)", "send Echo 99 20 0 -> 0", ""};
}

void tst_Host::watchdogWarnsWhileTheCallRuns()
{
    QFETCH(QByteArray, scenario);
    QFETCH(QString, kind);
    QFETCH(QStringList, lines);

    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    startHost(process, echoPlugins() << QStringLiteral("--watchdog") << QStringLiteral("100")
                                     << QStringLiteral("-"));
    QVERIFY(process.waitForStarted(30000));
    process.write(scenario);
    process.closeWriteChannel();
    const Run run = finish(process);
    QCOMPARE(run.exitCode, 0);
    QStringList out = QString(run.out)
                          .replace(QRegularExpression(QStringLiteral(" \\d+ ms\n")), QStringLiteral(" N ms\n"))
                          .split(QLatin1Char('\n'));
    // Repeated at growing intervals, how often depends on the machine; the
    // first comes while the call still runs, before its closing line.
    const QString warning =
        QStringLiteral("notify.watchdog: Plugin \"Echo\" has been handling event 99 (%1) for N ms").arg(kind);
    const QString closing =
        QStringLiteral("notify.watchdog: Plugin \"Echo\" returned from event 99 (%1) after at least N ms").arg(kind);
    const int first = int(out.indexOf(warning));
    QVERIFY2(first > int(out.indexOf(QStringLiteral("[Echo] got 99 (600, 0)"))), qPrintable(run.out));
    out.removeAll(warning);
    QCOMPARE(out.value(first), closing);
    lines.replace(int(lines.indexOf(QStringLiteral("CLOSING"))), closing);
    QCOMPARE(out, lines);
}

// --stats counts from the start and prints the table at the end, as the stats
// command prints it at its point; the times are the machine's.
void tst_Host::statisticsTable()
{
    const QByteArray scenario = "send Echo 1 0 3\n"
                                "post Echo 2 0 0\n"
                                "wait\n"
                                "stats\n"
                                "send Echo 1 0 0\n";
    Run run = runHost(echoPlugins() << QStringLiteral("--stats") << QStringLiteral("-"), scenario);
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    run.out.replace(QRegularExpression(QStringLiteral(" queue_p50_us=\\d+ queue_p95_us=\\d+ queue_p99_us=\\d+\n")),
                    QStringLiteral(" queue\n"));
    run.out.replace(QRegularExpression(QStringLiteral(" total_us=\\d+ max_us=\\d+ p50_us=\\d+ p95_us=\\d+ p99_us=\\d+")),
                    QStringLiteral(" total_us=T max_us=M P"));
    QCOMPARE(run.out,
             QStringLiteral("[Echo] got 1 (0, 3)\n"
                            "send Echo 1 0 3 -> 3\n"
                            "post Echo 2 0 0 -> true\n"
                            "[Echo] got 2 (0, 0)\n"
                            "wait -> true\n"
                            "  Echo send 1 deliveries=1 refused=1 threw=0 total_us=T max_us=M P\n"
                            "  Echo post 2 deliveries=1 refused=0 threw=0 total_us=T max_us=M P queue\n"
                            "stats -> 2 rows\n"
                            "[Echo] got 1 (0, 0)\n"
                            "send Echo 1 0 0 -> 0\n"
                            "  Echo send 1 deliveries=2 refused=1 threw=0 total_us=T max_us=M P\n"
                            "  Echo post 2 deliveries=1 refused=0 threw=0 total_us=T max_us=M P queue\n"
                            "stats -> 2 rows\n"));

    // Without --stats nothing is counted.
    const Run off = runHost(echoPlugins() << QStringLiteral("-"), "send Echo 1 0 0\nstats\n");
    QCOMPARE(off.out, QStringLiteral("[Echo] got 1 (0, 0)\nsend Echo 1 0 0 -> 0\nstats -> 0 rows\n"));

    // As JSON, a row is an object of typed values.
    const Run json = runHost(echoPlugins() << QStringLiteral("--stats") << QStringLiteral("--json")
                                           << QStringLiteral("-"),
                             "send Echo 1 0 3\n");
    QCOMPARE(json.exitCode, 0);
    const QStringList lines = QString::fromUtf8(json.outBytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const auto row = std::find_if(lines.cbegin(), lines.cend(), [](const QString &line) {
        return line.startsWith(QLatin1String("{\"type\":\"stats\""));
    });
    QVERIFY2(row != lines.cend(), qPrintable(json.out));
    const QJsonObject object = QJsonDocument::fromJson(row->trimmed().toUtf8()).object();
    QCOMPARE(object.value(QStringLiteral("plugin")).toString(), QStringLiteral("Echo"));
    QCOMPARE(object.value(QStringLiteral("kind")).toString(), QStringLiteral("send"));
    QCOMPARE(object.value(QStringLiteral("event")).toInt(), 1);
    QCOMPARE(object.value(QStringLiteral("deliveries")).toInt(), 1);
    QCOMPARE(object.value(QStringLiteral("refused")).toInt(), 1);
    QCOMPARE(object.value(QStringLiteral("threw")).toInt(), 0);
    QVERIFY(object.value(QStringLiteral("max_us")).toInt() <= object.value(QStringLiteral("total_us")).toInt());
    // One call: every percentile is that call, within the histogram's 5 %.
    const double maxUs = object.value(QStringLiteral("max_us")).toDouble();
    for (const char *key : {"p50_us", "p95_us", "p99_us"})
        QVERIFY(qAbs(object.value(QLatin1String(key)).toDouble() - maxUs) <= 1 + maxUs * 0.05);
    // A send waits in no queue.
    QVERIFY(object.value(QStringLiteral("queue_p50_us")).isNull());
}

// A plugin that does not load, or fails its Init(), is reported (%1 is the
// folder) and the run goes on; --strict then ends it with status 3.
void tst_Host::pluginProblems_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("plugins");
    QTest::addColumn<QString>("error");

    const QString service = QStringLiteral(SERVICE_PLUGIN_FILE);
    const QString echo = QStringLiteral(ECHO_PLUGIN_FILE);
    const QString broken = writeFile(QStringLiteral(NOT_A_PLUGIN_NAME), "not a library");
    QTest::newRow("no problem") << QStringList{service, echo} << "Echo NotifyPlugin" << QString();
    QTest::newRow("not a library")
        << QStringList{service, echo, broken} << "Echo NotifyPlugin"
        << "notify-host: skipped %1/" NOT_A_PLUGIN_NAME ": ";
    QTest::newRow("root object is no IBasePlugin")
        << QStringList{service, QStringLiteral(NOT_BASE_PLUGIN_FILE)} << "NotifyPlugin"
        << "notify-host: skipped %1/" + QFileInfo(QStringLiteral(NOT_BASE_PLUGIN_FILE)).fileName()
               + ": the root object is not an IBasePlugin\n";
    QTest::newRow("Init() fails")
        << QStringList{service, echo, QStringLiteral(FAILING_PLUGIN_FILE)}
        << "Echo Failing NotifyPlugin"
        << "notify-host: Init() of Failing (%1/"
               + QFileInfo(QStringLiteral(FAILING_PLUGIN_FILE)).fileName() + ") returned 5\n";
}

// The folders are searched in the order named, and the first file of a
// plugin name serves (a fresh build named before an installed copy): one
// warning names the file that serves and each copy skipped, and --strict
// does not fail for it.
void tst_Host::firstCopyServes_data()
{
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QString>("plugins");
    QTest::addColumn<QString>("warning");

    const QString service = QStringLiteral(SERVICE_PLUGIN_FILE);
    const QString twinA = QStringLiteral(TWIN_A_PLUGIN_FILE);
    const QString twinB = QStringLiteral(TWIN_B_PLUGIN_FILE);
    const QString build = pluginFolder(QStringLiteral("build"), {twinB});
    const QString installed = pluginFolder(QStringLiteral("installed"), {service, twinA, twinB});
    const QString twinAFile = QFileInfo(twinA).fileName();
    const QString twinBFile = QFileInfo(twinB).fileName();
    const auto native = [](const QString &folder, const QString &file) {
        return QDir::toNativeSeparators(folder + QLatin1Char('/') + file);
    };
    QTest::newRow("two copies in one folder")
        << QStringList{installed} << "NotifyPlugin Twin"
        << "notify-host: warning: plugin Twin is served by " + native(installed, twinAFile)
               + "; skipped the copy " + native(installed, twinBFile) + "\n";
    QTest::newRow("the build folder first")
        << QStringList{build, installed} << "Twin NotifyPlugin"
        << "notify-host: warning: plugin Twin is served by " + native(build, twinBFile)
               + "; skipped the copies " + native(installed, twinAFile) + ", "
               + native(installed, twinBFile) + "\n";
    QTest::newRow("the installed folder first")
        << QStringList{installed, build} << "NotifyPlugin Twin"
        << "notify-host: warning: plugin Twin is served by " + native(installed, twinAFile)
               + "; skipped the copies " + native(installed, twinBFile) + ", "
               + native(build, twinBFile) + "\n";
}

void tst_Host::firstCopyServes()
{
    QFETCH(QStringList, folders);
    QFETCH(QString, plugins);
    QFETCH(QString, warning);

    QStringList arguments{QStringLiteral("--strict")};
    for (const QString &folder : folders)
        arguments << QStringLiteral("--plugins") << folder;
    arguments << QStringLiteral("-");
    const Run run = runHost(arguments, "plugins\n");
    QCOMPARE(run.err, warning);
    QCOMPARE(run.out, QStringLiteral("plugins -> %1\n").arg(plugins));
    QCOMPARE(run.exitCode, 0);
}

void tst_Host::pluginProblems()
{
    QFETCH(QStringList, files);
    QFETCH(QString, plugins);
    QFETCH(QString, error);
    const QString folder = pluginFolder(QString::fromLatin1(QTest::currentDataTag()), files);
    const QStringList arguments{QStringLiteral("--plugins"), folder, QStringLiteral("-")};
    const QByteArray scenario = "plugins\n";

    const Run run = runHost(arguments, scenario);
    QCOMPARE(run.out, QStringLiteral("plugins -> %1\n").arg(plugins));
    QVERIFY2(run.err.startsWith(QString(error).replace(QLatin1String("%1"), folder)),
             qPrintable(run.err));
    QCOMPARE(run.err.count(QLatin1Char('\n')), error.isEmpty() ? 0 : 1);
    QCOMPARE(run.exitCode, 0);

    const Run strict = runHost(QStringList{QStringLiteral("--strict")} + arguments, scenario);
    QCOMPARE(strict.out, run.out);
    QCOMPARE(strict.err, run.err);
    QCOMPARE(strict.exitCode, error.isEmpty() ? 0 : 3);
}

// A plugin whose Init() throws is reported as one whose Init() fails, and
// stays registered; the plugins after it still get their Init() (Logger
// subscribes in its own), and the run goes on; --strict ends it with 3.
void tst_Host::initThrows_data()
{
    QTest::addColumn<QString>("thrown");  // NOTIFY_TEST_INIT_THROW
    QTest::addColumn<QString>("shown");

    QTest::newRow("a std::exception") << QString() << QStringLiteral("Init threw");
    QTest::newRow("anything else") << QStringLiteral("int") << QStringLiteral("an exception");
}

void tst_Host::initThrows()
{
    QFETCH(QString, thrown);
    QFETCH(QString, shown);
    const QString throwing = QStringLiteral(THROWING_PLUGIN_FILE);
    const QString folder = pluginFolder(QStringLiteral("throwing"),
                                        {QStringLiteral(SERVICE_PLUGIN_FILE), throwing,
                                         QStringLiteral(LOGGER_PLUGIN_FILE)});
    QProcessEnvironment environment;
    if (!thrown.isEmpty())
        environment.insert(QStringLiteral("NOTIFY_TEST_INIT_THROW"), thrown);
    const QStringList arguments{QStringLiteral("--plugins"), folder, QStringLiteral("-")};
    const QByteArray scenario = "plugins\nsubscriptions\nsend Throwing 1 2 3\n";
    const QString out = QStringLiteral("[Logger] Init: subscribed to event 7\n"
                                       "plugins -> Throwing Logger NotifyPlugin\n"
                                       "subscriptions -> Logger:7\n"
                                       "[Throwing] got 1 (2, 3)\n"
                                       "send Throwing 1 2 3 -> 3\n");
    const QString err = QStringLiteral("notify-host: Init() of Throwing (%1/%2) threw: %3\n")
                            .arg(folder, QFileInfo(throwing).fileName(), shown);

    const Run run = runHost(arguments, scenario, environment);
    QCOMPARE(run.err, err);
    QCOMPARE(run.out, out);
    QCOMPARE(run.exitCode, 0);

    const Run strict = runHost(QStringList{QStringLiteral("--strict")} + arguments, scenario,
                               environment);
    QCOMPARE(strict.err, err);
    QCOMPARE(strict.out, out);
    QCOMPARE(strict.exitCode, 3);
}

// A plugin name is outside input: whatever could break a line, move the
// cursor, hide or reorder text is escaped wherever the host echoes it, by
// the same rules as the traffic line.
void tst_Host::hostileNamesEscaped_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");

    QTest::newRow("right-to-left override")
        << QStringLiteral("Ev\u202Eli") << QStringLiteral("Ev\\u{202e}li");
    // Spaces to the scenario language, so the name is quoted too.
    QTest::newRow("line and paragraph separators")
        << QStringLiteral("a\u2028b\u2029c") << QStringLiteral("\"a\\u{2028}b\\u{2029}c\"");
    QTest::newRow("zero width space and byte order mark")
        << QStringLiteral("a\uFEFFb\u200Bc") << QStringLiteral("a\\u{feff}b\\u{200b}c");
    QTest::newRow("escape") << QStringLiteral("a\x1b[2Jb") << QStringLiteral("a\\x1b[2Jb");
}

void tst_Host::hostileNamesEscaped()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    const QString folder = pluginFolder(QStringLiteral("named"), {QStringLiteral(SERVICE_PLUGIN_FILE),
                                                                 QStringLiteral(NAMED_PLUGIN_FILE)});
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("NOTIFY_TEST_PLUGIN_NAME"), name);
    const QByteArray scenario = "plugins\nsubscribe \"" + name.toUtf8() + "\" 1\nsubscriptions\n";
    const Run run = runHost({QStringLiteral("--plugins"), folder, QStringLiteral("-")}, scenario,
                            environment);
    QCOMPARE(run.err, QString());
    QCOMPARE(run.out, QStringLiteral("plugins -> %1 NotifyPlugin\n"
                                     "subscribe %1 1 -> true\n"
                                     "subscriptions -> %1:1\n").arg(shown));
    QCOMPARE(run.exitCode, 0);
}

// What a plugin throws at a command is reported, as notify-monitor reports
// it, and the scenario goes on; with --strict it is a plugin failure.
void tst_Host::pluginThrowsAtACommand_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QString>("err");

    QTest::newRow("a std::exception")
        << QByteArray("send Echo 98 0 0")
        << QStringLiteral("notify-host: send Echo 98 0 0 threw: the test plugin threw\n");
    QTest::newRow("anything else")
        << QByteArray("send Echo 97 0 0")
        << QStringLiteral("notify-host: send Echo 97 0 0 threw an exception\n");
}

void tst_Host::pluginThrowsAtACommand()
{
    QFETCH(QByteArray, command);
    const QByteArray scenario = command + "\nsend Echo 1 2 3\n";
    const QString out = QStringLiteral("[Echo] got 1 (2, 3)\nsend Echo 1 2 3 -> 3\n");
    const Run run = runHost(echoPlugins() << QStringLiteral("-"), scenario);
    QCOMPARE(run.out, out);
    QTEST(run.err, "err");
    QCOMPARE(run.exitCode, 0);

    const Run strict = runHost(echoPlugins() << QStringLiteral("--strict") << QStringLiteral("-"),
                               scenario);
    QCOMPARE(strict.out, out);
    QTEST(strict.err, "err");
    QCOMPARE(strict.exitCode, 3);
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
    QTest::newRow("hex overflow") << QByteArray("send Vault 1 0x80000000 0\n")
                                  << "%1:1: '0x80000000' is not a 32-bit integer\n";
    QTest::newRow("unterminated quote") << QByteArray("post \"Logger 1 2 3\n")
                                        << "%1:1: unterminated quote\n";
    QTest::newRow("every bad line")
        << QByteArray("stop\nfoo\nwait\nwait 1\n")
        << "%1:2: unknown command 'foo'\n%1:4: wrong number of arguments, expected 'wait'\n";
    QTest::newRow("format characters are escaped")
        << QByteArray("\xe2\x80\xaesned\xef\xbb\xbf 1\n")
        << "%1:1: unknown command '\\u{202e}sned\\u{feff}'\n";
    QTest::newRow("control and escape bytes are escaped")
        << QByteArray("\x1b[31mred\x07\x01 1\n\x80\xff\x00\n", 17)
        << "%1:1: unknown command '\\x1b[31mred\\x07\\x01'\n"
           "%1:2: unknown command '\xef\xbf\xbd\xef\xbf\xbd\\x00'\n";
    QTest::newRow("a long token is cut")
        << QByteArray(1000, 'x') + " 1\n"
        << "%1:1: unknown command '" + QString(61, QLatin1Char('x')) + "...'\n";
    QTest::newRow("a line too long to keep")
        << "wait\n# " + QByteArray(70000, '#') + "\nwait\n"
        << "%1:2: line longer than 65536 bytes\n";

    QByteArray many;
    QString first;
    for (int line = 1; line <= 1000; ++line) {
        many += "bad\n";
        if (line <= 20)
            first += QStringLiteral("%1:") + QString::number(line) + ": unknown command 'bad'\n";
    }
    QTest::newRow("at most 20 errors") << many << first + "... and 980 more\n";
}

void tst_Host::badScenario()
{
    QFETCH(QByteArray, scenario);
    QFETCH(QString, errors);
    const QString file = writeFile(QStringLiteral("bad.txt"), scenario);

    // As the host's local 8-bit encoding carries it (not UTF-8 on Windows).
    errors = QString::fromLocal8Bit(errors.toLocal8Bit());

    const Run fromFile = runHost({QStringLiteral("--trace"), file});
    QCOMPARE(fromFile.out, QString());
    QCOMPARE(fromFile.err, QString(errors).replace(QLatin1String("%1"), file));
    QCOMPARE(fromFile.exitCode, 2);

    const Run fromInput = runHost({QStringLiteral("-")}, scenario);
    QCOMPARE(fromInput.out, QString());
    QCOMPARE(fromInput.err, QString(errors).replace(QLatin1String("%1"), QLatin1String("<stdin>")));
    QCOMPARE(fromInput.exitCode, 2);
}

void tst_Host::cannotStart_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    const QString missing = m_dir.filePath(QStringLiteral("missing.txt"));
    QTest::newRow("missing scenario")
        << QStringList{missing}
        << QStringLiteral("notify-host: cannot read %1: %2\n").arg(missing, missingFileReason(missing));
    QTest::newRow("scenario is a folder")
        << QStringList{m_dir.path()}
        << QStringLiteral("notify-host: cannot read %1: ").arg(m_dir.path());
    const QString folder = pluginFolder(QStringLiteral("no-service"),
                                        {QStringLiteral(ECHO_PLUGIN_FILE)});
    // Every folder searched, and where the service's own plugin is, as --help
    // shows it: --plugins replaces that folder.
    const QString noService = QStringLiteral(
        "notify-host: no plugin in %1 hands out the notification service (interface 0x2011); "
        "the folder of the service's own plugin must be among them (--plugins replaces the "
        "default, %2)\n");
    const QString defaultDir =
        QDir::toNativeSeparators(QFileInfo(QStringLiteral(NOTIFY_PLUGIN_DIR)).absoluteFilePath());
    QTest::newRow("no service in the plugins folder")
        << QStringList{QStringLiteral("--plugins"), folder, QStringLiteral("-")}
        << noService.arg(folder, defaultDir);
    const QString empty = pluginFolder(QStringLiteral("empty"), {});
    QTest::newRow("no service in two plugins folders")
        << QStringList{QStringLiteral("--plugins"), folder, QStringLiteral("--plugins"), empty,
                       QStringLiteral("-")}
        << noService.arg(folder + QStringLiteral(", ") + empty, defaultDir);
    const QString nowhere = m_dir.filePath(QStringLiteral("nowhere"));
    QTest::newRow("no plugins folder")
        << QStringList{QStringLiteral("--plugins"), nowhere, QStringLiteral("-")}
        << QStringLiteral("notify-host: no plugins folder '%1'\n").arg(nowhere);
    QTest::newRow("an empty plugins folder name")
        << QStringList{QStringLiteral("--plugins"), QString(), QStringLiteral("-")}
        << QStringLiteral("notify-host: no plugins folder ''\n");
    QTest::newRow("two scenarios")
        << QStringList{QStringLiteral("a"), QStringLiteral("b")}
        << QStringLiteral("notify-host: one scenario at most\n");
    const QString timeline = m_dir.filePath(QStringLiteral("never.json"));
    QTest::newRow("--from without --timeline")
        << QStringList{QStringLiteral("--from"), missing}
        << QStringLiteral("notify-host: --from goes with --timeline alone\n");
    QTest::newRow("--from beside a scenario")
        << QStringList{QStringLiteral("--timeline"), timeline, QStringLiteral("--from"), missing, QStringLiteral("-")}
        << QStringLiteral("notify-host: --from goes with --timeline alone\n");
    QTest::newRow("--from a missing capture")
        << QStringList{QStringLiteral("--timeline"), timeline, QStringLiteral("--from"), missing}
        << QStringLiteral("notify-host: cannot read %1: no such file\n").arg(missing);
    QTest::newRow("--timeline beside --replay")
        << QStringList{QStringLiteral("--timeline"), timeline, QStringLiteral("--replay"), missing}
        << QStringLiteral("notify-host: --replay takes no --timeline\n");
    QTest::newRow("--timeline-limit 0")
        << QStringList{QStringLiteral("--timeline-limit"), QStringLiteral("0"), QStringLiteral("-")}
        << QStringLiteral("notify-host: --timeline-limit: '0' is not a number of events\n");
    for (const char *bad : {"0", "600001", "-5", "+5", "5ms", "\x1b[31m"}) {
        QTest::newRow(qPrintable(QStringLiteral("--watchdog %1").arg(QLatin1String(bad))))
            << QStringList{QStringLiteral("--watchdog"), QLatin1String(bad), QStringLiteral("-")}
            << QStringLiteral("notify-host: --watchdog takes milliseconds from 1 to 600000, not '%1'\n")
                   .arg(QString::fromLatin1(bad).replace(QLatin1String("\x1b"), QLatin1String("\\x1b")));
    }
}

void tst_Host::cannotStart()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    const Run run = runHost(arguments, "wait\n");
    QCOMPARE(run.out, QString());
    QVERIFY2(run.err.startsWith(error), qPrintable(run.err));
    QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
    QCOMPARE(run.exitCode, 1);
}

// What a pipe holds is kept while it is checked, up to the spool limit; one
// byte more ends the run before anything ran. A file is read twice and kept
// nowhere.
void tst_Host::spoolLimit_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<int>("exitCode");

    const QByteArray waits = "wait\nwait\nwait\n";
    const QString ran = QStringLiteral("wait -> true\nwait -> true\nwait -> true\n");
    const QString limit = QStringLiteral("--spool-limit");
    QTest::newRow("a pipe of exactly the limit runs")
        << QStringList{limit, QString::number(waits.size()), QStringLiteral("-")} << waits << ran
        << QString() << 0;
    QTest::newRow("a pipe one byte over the limit")
        << QStringList{limit, QString::number(waits.size() - 1), QStringLiteral("-")} << waits
        << QString()
        << QStringLiteral("notify-host: <stdin>: larger than the spool limit of 14 bytes "
                          "(--spool-limit)\n")
        << 1;
    QTest::newRow("a file has no limit")
        << QStringList{limit, QStringLiteral("1"), writeFile(QStringLiteral("waits.txt"), waits)}
        << QByteArray() << ran << QString() << 0;
    QTest::newRow("not a number")
        << QStringList{limit, QStringLiteral("lots"), QStringLiteral("-")} << waits << QString()
        << QStringLiteral("notify-host: --spool-limit: 'lots' is not a number of bytes\n") << 1;
    QTest::newRow("negative")
        << QStringList{QStringLiteral("--spool-limit=-1"), QStringLiteral("-")} << waits << QString()
        << QStringLiteral("notify-host: --spool-limit: '-1' is not a number of bytes\n") << 1;
}

void tst_Host::spoolLimit()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    const Run run = runHost(echoPlugins() + arguments, input);
    QTEST(run.out, "out");
    QTEST(run.err, "err");
    QTEST(run.exitCode, "exitCode");
}

// A producer that never stops (yes 'post Logger 1 2 3' | notify-host -)
// ends the check at the limit, without waiting for an end that never comes.
void tst_Host::endlessProducerStopsAtTheLimit()
{
    QProcess process;
    startHost(process, echoPlugins() << QStringLiteral("--spool-limit") << QStringLiteral("100000")
                                     << QStringLiteral("-"));
    QVERIFY(process.waitForStarted(30000));
    process.write(QByteArray("post Echo 1 2 3\n").repeated(20000));
    const Run run = finish(process);
    QCOMPARE(run.out, QString());
    QCOMPARE(run.err, QStringLiteral("notify-host: <stdin>: larger than the spool limit of 100000 "
                                     "bytes (--spool-limit)\n"));
    QCOMPARE(run.exitCode, 1);
}

// Sources that would fill the disk if they were kept as they come: a device
// that never ends, a line too long to keep. Each runs with a cap on the
// size of any file it writes, so that a fault fails the test instead of
// filling the disk.
void tst_Host::runawaySourcesAreBounded_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("err");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("a device that never ends, at the default limit")
        << QStringList{QStringLiteral("/dev/zero")} << QByteArray()
        << QStringLiteral("notify-host: /dev/zero: larger than the spool limit of 268435456 bytes "
                          "(--spool-limit)\n")
        << 1;
    QTest::newRow("a line too long to keep is not kept")
        << QStringList{QStringLiteral("-")} << "wait\n" + QByteArray(4 << 20, 'x') + "\nwait\n"
        << QStringLiteral("<stdin>:2: line longer than 65536 bytes\n") << 2;
}

void tst_Host::runawaySourcesAreBounded()
{
#ifdef Q_OS_UNIX
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    CappedProcess process(1 << 20);
    const Run run = runIn(process, echoPlugins() + arguments, input);
    QCOMPARE(run.out, QString());
    QTEST(run.err, "err");
    QTEST(run.exitCode, "exitCode");
#else
    QSKIP("needs /dev/zero and a file size limit");
#endif
}

namespace {

// Whether text holds part, wherever the help's wrapping broke its lines: at
// a space, or inside a word too long for a line (a long path), each break
// followed by the indentation of the next line.
bool containsWrapped(const QString &text, const QString &part)
{
    const QString lineBreak = QStringLiteral("(?:\n +)");
    QString pattern;
    for (const QChar c : part) {
        if (!pattern.isEmpty())
            pattern += lineBreak + QLatin1Char('?');
        pattern += c == QLatin1Char(' ') ? QStringLiteral("(?: |%1)").arg(lineBreak)
                                         : QRegularExpression::escape(QString(c));
    }
    return QRegularExpression(pattern).match(text).hasMatch();
}

} // namespace

void tst_Host::helpAndVersion()
{
    const Run help = runHost({QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    QCOMPARE(help.err, QString());
    const QStringList expected = {
        QStringLiteral("subscribe NAME EVENT"), QStringLiteral("unsubscribe NAME EVENT"),
        QStringLiteral("send NAME EVENT P1 P2"), QStringLiteral("post NAME EVENT P1 P2"),
        QStringLiteral("broadcast EVENT P1 P2"), QStringLiteral("push EVENT P1 P2"),
        QStringLiteral("\n  wait "), QStringLiteral("\n  stop "), QStringLiteral("\n  destroy "),
        QStringLiteral("\n  plugins "), QStringLiteral("0x hex"),
        QStringLiteral("destroy drops every subscription"),
        // The default folder, as this build resolves it.
        QStringLiteral("(default: %1)")
            .arg(QDir::toNativeSeparators(QFileInfo(QStringLiteral(NOTIFY_PLUGIN_DIR)).absoluteFilePath())),
        QStringLiteral("\n  0  "), QStringLiteral("\n  1  "), QStringLiteral("\n  2  "),
        QStringLiteral("\n  3  with --strict"), QStringLiteral("QT_LOGGING_RULES"),
        QStringLiteral("--stats"), QStringLiteral("--watchdog <ms>"), QStringLiteral("\n  stats "),
        QStringLiteral("NOTIFY_WATCHDOG_MS"),
        // Which mode runs a scenario, and what the logging rule alone does.
        QStringLiteral("--spool-limit <bytes>"), QStringLiteral("(default: 268435456)"),
        QStringLiteral("--stream"), QStringLiteral("From a terminal, or with --stream"),
        QStringLiteral("prints its traffic lines, as --monitor does"),
    };
    for (const QString &part : expected)
        QVERIFY2(containsWrapped(help.out, part), qPrintable(part + QLatin1String("\nnot in:\n") + help.out));

    const Run helpAll = runHost({QStringLiteral("--help-all")});
    QCOMPARE(helpAll.exitCode, 0);
    QVERIFY2(helpAll.out.contains(QLatin1String("--qmljsdebugger")), qPrintable(helpAll.out));

    const Run version = runHost({QStringLiteral("--version")});
    QCOMPARE(version.exitCode, 0);
    QVERIFY2(version.out.startsWith(QStringLiteral("notify-host 1.")), qPrintable(version.out));
    const QString runningOn = QStringLiteral("running on Qt %1").arg(QLatin1String(qVersion()));
    QVERIFY2(version.out.contains(runningOn), qPrintable(version.out));
}

// At a terminal, each line runs as soon as it is typed; a bad one is reported
// and the session goes on.
void tst_Host::terminalRunsEachLineAsTyped()
{
#ifdef Q_OS_UNIX
    Terminal terminal;
    QVERIFY(terminal.isValid());
    QProcess process;
    process.setStandardInputFile(terminal.slavePath());
    startHost(process, echoPlugins() << QStringLiteral("-"));
    QVERIFY(process.waitForStarted(30000));

    terminal.type("send Echo 1 2 3\n");
    QByteArray out;
    const QByteArray first = "[Echo] got 1 (2, 3)\nsend Echo 1 2 3 -> 3\n";
    QTRY_VERIFY_WITH_TIMEOUT((out += process.readAllStandardOutput()) == first, 30000);
    terminal.type("foo\n");
    QByteArray err;
    const QByteArray reported = "<stdin>:2: unknown command 'foo'\n";
    QTRY_VERIFY_WITH_TIMEOUT((err += process.readAllStandardError()) == reported, 30000);
    terminal.type("plugins\n\x04");
    const Run run = finish(process);
    QCOMPARE(out + run.out.toLocal8Bit(), first + "plugins -> Echo NotifyPlugin\n");
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
#else
    QSKIP("needs a pseudo-terminal");
#endif
}

// From a terminal, or a pipe with --stream, a queued delivery arrives while
// the host waits for the next line: the event loop runs meanwhile, as in a
// real host. Nothing is checked whole, so a bad line is reported and the rest
// runs.
void tst_Host::liveInputDeliversWhileWaiting_data()
{
    QTest::addColumn<bool>("terminal");
#ifdef Q_OS_UNIX
    QTest::newRow("a terminal") << true;
#endif
    QTest::newRow("a pipe with --stream") << false;
}

void tst_Host::liveInputDeliversWhileWaiting()
{
    QFETCH(bool, terminal);
    QProcess process;
    QStringList arguments = echoPlugins();
    if (!terminal)
        arguments << QStringLiteral("--stream");
    arguments << QStringLiteral("-");
#ifdef Q_OS_UNIX
    Terminal pty;
    if (terminal) {
        QVERIFY(pty.isValid());
        process.setStandardInputFile(pty.slavePath());
    }
#endif
    startHost(process, arguments);
    QVERIFY(process.waitForStarted(30000));
    const auto type = [&](const QByteArray &keys) {
#ifdef Q_OS_UNIX
        if (terminal) {
            pty.type(keys);
            return;
        }
#endif
        process.write(keys);
    };

    type("post Echo 1 2 3\n");
    QString out;
    const QString delivered = QStringLiteral("post Echo 1 2 3 -> true\n[Echo] got 1 (2, 3)\n");
    QTRY_COMPARE_WITH_TIMEOUT(out += plainLines(process.readAllStandardOutput()), delivered, 30000);
    type("foo\npost Echo 7 8 9\n");
    QTRY_COMPARE_WITH_TIMEOUT(out += plainLines(process.readAllStandardOutput()),
                              delivered + "post Echo 7 8 9 -> true\n[Echo] got 7 (8, 9)\n", 30000);
    if (terminal)
        type("\x04");
    else
        process.closeWriteChannel();
    const Run run = finish(process);
    QCOMPARE(run.out, QString());
    QCOMPARE(run.err, QStringLiteral("<stdin>:2: unknown command 'foo'\n"));
    QCOMPARE(run.exitCode, 0);
}

// A producer faster than the deliveries (yes 'post ...' | notify-host
// --stream -) waits: no more is read while the queues hold more than the
// bound, so what waits to be delivered stays within it and one chunk read
// (64 KiB of 16-byte lines), and everything still arrives.
void tst_Host::streamHoldsAFastProducerBack()
{
    const int rounds = 10;
    const int postsPerRound = 30000;
    const QByteArray post = "post Echo 1 2 3\n";
    QByteArray input;
    for (int round = 0; round < rounds; ++round)
        input += post.repeated(postsPerRound) + "pending\n";
    input += "wait\n";
    QProcess process;
    startHost(process, echoPlugins() << QStringLiteral("--stream") << QStringLiteral("-"));
    QVERIFY(process.waitForStarted(30000));
    process.write(input);
    process.closeWriteChannel();
    // 600,000 lines of output: a slow build (or Wine) takes its time.
    const Run run = finish(process, nullptr, 300000);
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    const int bound = 10000 + 65536 / int(post.size()) + 1;
    const QRegularExpression pending(QStringLiteral("^pending -> posts=(\\d+) "),
                                     QRegularExpression::MultilineOption);
    QRegularExpressionMatchIterator match = pending.globalMatch(run.out);
    int seen = 0;
    while (match.hasNext()) {
        const int posts = match.next().captured(1).toInt();
        QVERIFY2(posts <= bound, qPrintable(QStringLiteral("%1 posts waiting").arg(posts)));
        ++seen;
    }
    QCOMPARE(seen, rounds);
    QCOMPARE(int(run.out.count(QLatin1String("[Echo] got 1 (2, 3)\n"))), rounds * postsPerRound);
    QVERIFY(run.out.endsWith(QLatin1String("wait -> true\n")));
}

// A run of more than a second shows how far it got on a terminal, and clears
// it at the end; into a pipe or a file it writes nothing of the kind.
void tst_Host::progressOnlyOnTerminal()
{
#ifdef Q_OS_UNIX
    const QString scenario = writeFile(QStringLiteral("long.txt"), "send Echo 99 1100 0\nwait\n");
    const QString out = QStringLiteral(
        "[Echo] got 99 (1100, 0)\nsend Echo 99 1100 0 -> 0\nwait -> true\n");

    Terminal terminal;
    QVERIFY(terminal.isValid());
    QProcess process;
    process.setStandardErrorFile(terminal.slavePath());
    startHost(process, echoPlugins() << scenario);
    const Run onTerminal = finish(process);
    QCOMPARE(onTerminal.exitCode, 0);
    QCOMPARE(onTerminal.out, out);
    const QByteArray shown = terminal.readAll();
    // Drawn after the long first line, perhaps again after the second.
    QVERIFY2(shown.contains("\rnotify-host: running line 1 of 2 (50%)\x1b[K"), shown.constData());
    QVERIFY2(shown.endsWith("\r\x1b[K"), shown.constData());

    const Run toPipe = runHost(echoPlugins() << scenario);
    QCOMPARE(toPipe.exitCode, 0);
    QCOMPARE(toPipe.out, out);
    QCOMPARE(toPipe.err, QString());
#else
    QSKIP("needs a pseudo-terminal");
#endif
}

QTEST_GUILESS_MAIN(tst_Host)
#include "tst_host.moc"
