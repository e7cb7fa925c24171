#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

#include "JsonLine.h"
#include "OutputFiles.h"

// notify-host as its users run it: the causes of what the example does,
// --record and --replay, the loop warning of a plugin that re-posts what it
// receives.
class tst_Replay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void exampleCauses();
    void exampleReplaysClean();
    void changedResultGivesExactlyTheChangedRows();
    void editedRecordingGivesItsDifferences();
    void badRecording_data();
    void badRecording();
    void replayJsonIsOnlyJson();
    void unpairedSurrogateReplaysClean();
    void posterThreadsReplayClean();
    void recordedTextIsEchoedEscaped();
    void monitorExportReplays_data();
    void monitorExportReplays();
    void repostingPluginReportedOnce_data();
    void repostingPluginReportedOnce();

private:
    struct Run
    {
        int exitCode = -1;
        QString out;
        QString err;
    };

    Run runHost(const QStringList &arguments, const QString &answer = QString(),
                const QProcessEnvironment &extra = QProcessEnvironment());
    QString writeFile(const QString &name, const QByteArray &contents);
    QByteArray echoRecording();

    QTemporaryDir m_dir;
    QString m_echoFolder;
};

namespace {

const QByteArray kEchoScenario = "send Echo 1 0 5\n"
                                 "post Echo 2 0 6\n"
                                 "subscribe Echo 3\n"
                                 "push 3 0 7\n"
                                 "wait\n"
                                 "send Echo 2 0 8\n";

QString plainLines(const QByteArray &output)
{
    return QString::fromLocal8Bit(output).replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

QList<QJsonObject> trafficObjects(const QString &jsonLines)
{
    QList<QJsonObject> objects;
    const QStringList lines = jsonLines.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        if (object.value(QLatin1String("type")).toString() == QLatin1String("traffic"))
            objects.append(object);
    }
    return objects;
}

} // namespace

void tst_Replay::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_echoFolder = m_dir.filePath(QStringLiteral("echo"));
    QVERIFY(QDir().mkpath(m_echoFolder));
    for (const char *file : {SERVICE_PLUGIN_FILE, ECHO_PLUGIN_FILE}) {
        const QString path = QString::fromLocal8Bit(file);
        QVERIFY(QFile::copy(path, m_echoFolder + QLatin1Char('/') + QFileInfo(path).fileName()));
    }
}

tst_Replay::Run tst_Replay::runHost(const QStringList &arguments, const QString &answer,
                                    const QProcessEnvironment &extra)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    environment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    environment.remove(QStringLiteral("NOTIFY_TEST_ANSWER"));
    environment.remove(QStringLiteral("NOTIFY_LOOP_CHECK"));
    environment.remove(QStringLiteral("QT_FATAL_WARNINGS"));
    if (!answer.isEmpty())
        environment.insert(QStringLiteral("NOTIFY_TEST_ANSWER"), answer);
    environment.insert(extra);
    process.setProcessEnvironment(environment);
    const OutputFiles files(process, m_dir.path());
    process.start(QStringLiteral(NOTIFY_HOST_FILE), arguments);
    Run run;
    if (!process.waitForStarted(30000)) {
        run.err = QStringLiteral("did not start: ") + process.errorString();
        return run;
    }
    process.closeWriteChannel();
    const bool finished = process.waitForFinished(60000);
    if (!finished) {
        process.kill();
        process.waitForFinished(30000);
    }
    run.out = plainLines(files.out());
    run.err = plainLines(files.err());
    // What went wrong shows in the comparison of err.
    if (!finished || process.exitStatus() != QProcess::NormalExit) {
        run.err.prepend(QStringLiteral("did not end normally: "));
        return run;
    }
    run.exitCode = process.exitCode();
    return run;
}

QString tst_Replay::writeFile(const QString &name, const QByteArray &contents)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(contents) != contents.size())
        return QString();
    return path;
}

// The Echo scenario, recorded.
QByteArray tst_Replay::echoRecording()
{
    const QString scenario = writeFile(QStringLiteral("echo.scenario"), kEchoScenario);
    const QString recording = m_dir.filePath(QStringLiteral("echo.jsonl"));
    const Run run = runHost({QStringLiteral("--plugins"), m_echoFolder, QStringLiteral("--record"),
                             recording, scenario});
    if (run.exitCode != 0 || !run.err.isEmpty())
        return QByteArray();
    QFile file(recording);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Vault's push of event 7 has the send it was made in as its cause, and
// Logger's delivery of it the push; ids are given as each begins.
void tst_Replay::exampleCauses()
{
    const Run run = runHost({QStringLiteral("--json")});
    QCOMPARE(run.exitCode, 0);
    QJsonObject send;
    QJsonObject push;
    QJsonObject delivery;
    for (const QJsonObject &object : trafficObjects(run.out)) {
        const QString kind = object.value(QLatin1String("kind")).toString();
        const int event = object.value(QLatin1String("event")).toInt();
        if (kind == QLatin1String("send") && event == 2 && object.value(QLatin1String("p1")).toInt() == 1234)
            send = object;
        else if (kind == QLatin1String("push") && event == 7 && push.isEmpty())
            push = object;
        else if (kind == QLatin1String("deliver-push") && event == 7 && delivery.isEmpty())
            delivery = object;
    }
    QVERIFY(!send.isEmpty() && !push.isEmpty() && !delivery.isEmpty());
    QCOMPARE(send.value(QLatin1String("plugin")).toString(), QStringLiteral("Vault"));
    QCOMPARE(send.value(QLatin1String("cause")).toInt(), 0);
    QCOMPARE(push.value(QLatin1String("cause")).toInt(), send.value(QLatin1String("id")).toInt());
    QCOMPARE(push.value(QLatin1String("id")).toInt(), send.value(QLatin1String("id")).toInt() + 1);
    QCOMPARE(delivery.value(QLatin1String("plugin")).toString(), QStringLiteral("Logger"));
    QCOMPARE(delivery.value(QLatin1String("cause")).toInt(), push.value(QLatin1String("id")).toInt());
}

// Recording leaves the story as it was; its replay against the same
// plugins agrees.
void tst_Replay::exampleReplaysClean()
{
    const QString recording = m_dir.filePath(QStringLiteral("example.jsonl"));
    const Run recorded = runHost({QStringLiteral("--record"), recording});
    QCOMPARE(recorded.err, QString());
    QCOMPARE(recorded.exitCode, 0);
    QFile expected(QStringLiteral(EXAMPLE_OUTPUT_FILE));
    QVERIFY(expected.open(QIODevice::ReadOnly));
    QCOMPARE(recorded.out, plainLines(expected.readAll()));

    QFile file(recording);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    const QJsonObject header = QJsonDocument::fromJson(lines.first()).object();
    QCOMPARE(header.value(QLatin1String("type")).toString(), QStringLiteral("recording"));
    QCOMPARE(header.value(QLatin1String("format")).toInt(), 1);
    QCOMPARE(header.value(QLatin1String("qt")).toString(), QString::fromLatin1(qVersion()));
    QCOMPARE(header.value(QLatin1String("plugins")).toArray().size(), 4);
    QCOMPARE(lines.last(), QByteArray(R"({"type":"end","commands":23,"deliveries":8})"));

    const Run replayed = runHost({QStringLiteral("--replay"), recording});
    QCOMPARE(replayed.err, QString());
    QCOMPARE(replayed.out, QStringLiteral("replay: 23 commands and 8 deliveries compared: all agree\n"));
    QCOMPARE(replayed.exitCode, 0);
}

// A build whose Echo answers event 2 otherwise: exactly the send and the
// delivery of event 2 differ, the rest agrees.
void tst_Replay::changedResultGivesExactlyTheChangedRows()
{
    const QByteArray recording = echoRecording();
    QVERIFY(!recording.isEmpty());
    const QString path = writeFile(QStringLiteral("changed.jsonl"), recording);
    const Run replayed = runHost({QStringLiteral("--plugins"), m_echoFolder, QStringLiteral("--replay"), path},
                                 QStringLiteral("2=99"));
    QCOMPARE(replayed.err, QString());
    QCOMPARE(replayed.out,
             QStringLiteral("line 6: send Echo 2 0 8: recorded 8 / now 99\n"
                            "Echo, posts and broadcasts #1: recorded deliver-post Echo 2 0 6 -> 6 / "
                            "now deliver-post Echo 2 0 6 -> 99\n"
                            "replay: 6 commands and 2 deliveries compared: 2 differ\n"));
    QCOMPARE(replayed.exitCode, 4);

    const Run same = runHost({QStringLiteral("--plugins"), m_echoFolder, QStringLiteral("--replay"), path},
                             QStringLiteral("5=1"));
    QCOMPARE(same.out, QStringLiteral("replay: 6 commands and 2 deliveries compared: all agree\n"));
    QCOMPARE(same.exitCode, 0);
}

// A valid recording whose values were edited: each edit is a difference,
// one that is missing too; times, waits and ids are not compared.
void tst_Replay::editedRecordingGivesItsDifferences()
{
    const QByteArray recorded = echoRecording();
    QVERIFY(!recorded.isEmpty());
    QString recording = QString::fromUtf8(recorded);
    recording.replace(R"("command":"send Echo 1 0 5","result":"5")", R"("command":"send Echo 1 0 5","result":"4")");
    recording.replace(R"("kind":"deliver-push","outcome":"done","plugin":"Echo","event":3,"p1":0,"p2":7)",
                      R"("kind":"deliver-push","outcome":"done","plugin":"Echo","event":3,"p1":1,"p2":7)");
    recording.replace(QRegularExpression(QStringLiteral("\"time\":\\d+")), QStringLiteral("\"time\":1"));
    recording.replace(QRegularExpression(QStringLiteral("\"queued_us\":\\d+")), QStringLiteral("\"queued_us\":9"));
    recording.replace(QRegularExpression(QStringLiteral("\"id\":\\d+")), QStringLiteral("\"id\":1000"));
    const QString path = writeFile(QStringLiteral("edited.jsonl"), recording.toUtf8());
    const Run replayed = runHost({QStringLiteral("--plugins"), m_echoFolder, QStringLiteral("--replay"), path});
    QCOMPARE(replayed.err, QString());
    QCOMPARE(replayed.out,
             QStringLiteral("line 1: send Echo 1 0 5: recorded 4 / now 5\n"
                            "Echo, pushes #1: recorded deliver-push Echo 3 1 7 -> 7 / now deliver-push Echo 3 0 7 -> 7\n"
                            "replay: 6 commands and 2 deliveries compared: 2 differ\n"));
    QCOMPARE(replayed.exitCode, 4);
}

// Whatever is wrong with it, a recording is refused whole, naming the line,
// before any plugin is loaded: exit 2, never a crash.
void tst_Replay::badRecording_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("error");

    const QByteArray header = R"({"type":"recording","format":1,"qt":"6","plugins":[]})" "\n";
    const QByteArray command = R"({"type":"command","line":1,"command":"send Echo 1 0 5","result":"5"})" "\n";
    const QByteArray end = R"({"type":"end","commands":1,"deliveries":0})" "\n";
    QTest::newRow("empty") << QByteArray() << "1: no header: the file is empty";
    QTest::newRow("no header") << command + end
                               << "1: no header: not a recording of notify-host --record or an export of notify-monitor";
    QTest::newRow("a scenario") << QByteArray("send Echo 1 0 5\n")
                                << "1: no header: not a recording of notify-host --record or an export of notify-monitor";
    QTest::newRow("newer format") << QByteArray(R"({"type":"recording","format":2})" "\n") + command + end
                                  << "1: recording format 2; this notify-host reads format 1";
    QTest::newRow("cut in a line") << header + command.left(30) << "2: cut off: the line has no end";
    QTest::newRow("cut at a line's end") << header + command << "2: cut off: no end line after it";
    QTest::newRow("not JSON") << header + "send Echo 1 0 5\n" + end << "2: not JSON: ";
    QTest::newRow("binary") << header + QByteArray("\x00\xff\x1b[2J\x00", 7) + "\n" + end << "2: not JSON: ";
    QTest::newRow("not an object") << header + "[1,2]\n" + end << "2: not a JSON object";
    QTest::newRow("command without result")
        << header + R"({"type":"command","command":"wait"})" "\n" + end << "2: a command without its text or result";
    QTest::newRow("command that cannot run")
        << header + R"({"type":"command","command":"launch 1","result":"x"})" "\n" + end << "2: not a command: ";
    QTest::newRow("delivery of no kind")
        << header + R"({"type":"traffic","kind":"deliver-mail","outcome":"done"})" "\n" + end
        << "2: \"kind\": not a kind of traffic event";
    QTest::newRow("delivery out of range")
        << header + R"({"type":"traffic","kind":"deliver-post","outcome":"done","event":1e12})" "\n" + end
        << "2: \"event\": not an integer in range";
    QTest::newRow("more after the end") << header + end + command << "3: more after the end line";
    QTest::newRow("line beyond the bound")
        << header + "\"" + QByteArray(1024 * 1024 + 10, 'x') + "\"\n" + end << "2: longer than 1048576 bytes";
    QTest::newRow("a command line deleted")
        << header + R"({"type":"end","commands":1,"deliveries":0})" "\n"
        << "2: not a whole recording: commands: 1 missing (the end line counts 1, the recording holds 0)";
    QTest::newRow("an end line that counts 99 commands for 1")
        << header + command + R"({"type":"end","commands":99,"deliveries":0})" "\n"
        << "3: not a whole recording: commands: 98 missing (the end line counts 99, the recording holds 1)";
    QTest::newRow("a delivery line added")
        << header + command
               + R"({"type":"traffic","kind":"deliver-post","outcome":"done","plugin":"Echo","event":2})" "\n" + end
        << "4: not a whole recording: deliveries: 1 more than the end line counts (0, the recording holds 1)";
    QTest::newRow("both counts off")
        << header + R"({"type":"end","commands":2,"deliveries":3})" "\n"
        << "2: not a whole recording: commands: 2 missing (the end line counts 2, the recording holds 0); "
           "deliveries: 3 missing (the end line counts 3, the recording holds 0)";
    QTest::newRow("an end line without counts")
        << header + command + R"({"type":"end","commands":"1"})" "\n" << "3: an end line without its counts";
    QTest::newRow("export that dropped rows")
        << QByteArray(R"({"type":"export","format":1,"dropped":5})" "\n") + command
        << "1: the export misses 5 rows the monitor dropped: it does not hold the whole run";
}

void tst_Replay::badRecording()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, error);

    const QString path = writeFile(QStringLiteral("bad.jsonl"), contents);
    QVERIFY(!path.isEmpty());
    const Run run = runHost({QStringLiteral("--plugins"), m_echoFolder, QStringLiteral("--replay"), path});
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.out, QString());
    QVERIFY2(run.err.startsWith(path + QLatin1Char(':') + error), qPrintable(run.err));
    QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
}

// With --json, every line on standard output is a JSON object: the replay's
// traffic, each difference and the summary.
void tst_Replay::replayJsonIsOnlyJson()
{
    const QByteArray recording = echoRecording();
    QVERIFY(!recording.isEmpty());
    const QString path = writeFile(QStringLiteral("json.jsonl"), recording);
    const Run run = runHost({QStringLiteral("--plugins"), m_echoFolder, QStringLiteral("--json"),
                             QStringLiteral("--replay"), path},
                            QStringLiteral("2=99"));
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 4);
    QList<QJsonObject> differences;
    QJsonObject summary;
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(), qPrintable(line));
        const QString type = document.object().value(QLatin1String("type")).toString();
        if (type == QLatin1String("difference"))
            differences.append(document.object());
        else if (type == QLatin1String("replay"))
            summary = document.object();
        else
            QCOMPARE(type, QStringLiteral("traffic"));
    }
    QCOMPARE(differences.size(), 2);
    QCOMPARE(differences.at(0).value(QLatin1String("where")).toString(), QStringLiteral("line 6: send Echo 2 0 8"));
    QCOMPARE(differences.at(0).value(QLatin1String("recorded")).toString(), QStringLiteral("8"));
    QCOMPARE(differences.at(0).value(QLatin1String("now")).toString(), QStringLiteral("99"));
    QCOMPARE(QJsonDocument(summary).toJson(QJsonDocument::Compact),
             QByteArray(R"({"agree":false,"commands":6,"deliveries":2,"differ":2,"type":"replay"})"));
}

// A plugin whose name holds an unpaired surrogate: the recording keeps the
// unit as its escape, and the same build replays it clean.
void tst_Replay::unpairedSurrogateReplaysClean()
{
    const QString folder = m_dir.filePath(QStringLiteral("named"));
    QVERIFY(QDir().mkpath(folder));
    for (const char *file : {SERVICE_PLUGIN_FILE, NAMED_PLUGIN_FILE}) {
        const QString path = QString::fromLocal8Bit(file);
        QFile::copy(path, folder + QLatin1Char('/') + QFileInfo(path).fileName());
    }
    QProcessEnvironment named;
    named.insert(QStringLiteral("NOTIFY_TEST_PLUGIN_NAME_UNITS"), QStringLiteral("0041 D800 0042"));
    const QString scenario = writeFile(QStringLiteral("broadcast.scenario"), "broadcast 5 1 2\nwait\n");
    const QString recording = m_dir.filePath(QStringLiteral("surrogate.jsonl"));
    const Run recorded = runHost({QStringLiteral("--plugins"), folder, QStringLiteral("--record"), recording,
                                  scenario},
                                 QString(), named);
    QCOMPARE(recorded.exitCode, 0);
    QFile file(recording);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    QVERIFY2(written.contains(R"("plugin":"A\uD800B")"), written.constData());
    const Run replayed = runHost({QStringLiteral("--plugins"), folder, QStringLiteral("--replay"), recording},
                                 QString(), named);
    QCOMPARE(replayed.err, QString());
    QCOMPARE(replayed.out, QStringLiteral("replay: 2 commands and 2 deliveries compared: all agree\n"));
    QCOMPARE(replayed.exitCode, 0);
}

// Poster threads interleave differently from run to run; each thread's own
// records keep their order, and that is what is compared. One record of one
// thread out of its order is still a difference.
void tst_Replay::posterThreadsReplayClean()
{
    const QString scenario = writeFile(QStringLiteral("threads.scenario"),
                                       "threadpost 4 1500 Echo 5\nwait\npost Echo 6 1 2\nwait\n");
    const QString recording = m_dir.filePath(QStringLiteral("threads.jsonl"));
    const Run recorded = runHost({QStringLiteral("--plugins"), m_echoFolder, QStringLiteral("--record"),
                                  recording, scenario});
    QCOMPARE(recorded.err, QString());
    QCOMPARE(recorded.exitCode, 0);
    for (int run = 0; run < 3; ++run) {
        const Run replayed = runHost({QStringLiteral("--plugins"), m_echoFolder, QStringLiteral("--replay"),
                                      recording});
        QCOMPARE(replayed.err, QString());
        QCOMPARE(replayed.out, QStringLiteral("replay: 4 commands and 6001 deliveries compared: all agree\n"));
        QCOMPARE(replayed.exitCode, 0);
    }

    // Thread 2's first two records swapped in the recording.
    QFile file(recording);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = file.readAll().split('\n');
    int first = -1;
    int second = -1;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines.at(i).contains(R"("p1":2,"p2":0,)"))
            first = i;
        else if (lines.at(i).contains(R"("p1":2,"p2":1,)"))
            second = i;
    }
    QVERIFY(first > 0 && second > 0);
    lines.swapItemsAt(first, second);
    const QString swapped = writeFile(QStringLiteral("swapped.jsonl"), lines.join('\n'));
    const Run replayed = runHost({QStringLiteral("--plugins"), m_echoFolder, QStringLiteral("--replay"), swapped});
    QCOMPARE(replayed.err, QString());
    QCOMPARE(replayed.out,
             QStringLiteral("Echo, posts and broadcasts, poster thread 3 #1: recorded deliver-post Echo 5 2 1 -> 1 / "
                            "now deliver-post Echo 5 2 0 -> 0\n"
                            "Echo, posts and broadcasts, poster thread 3 #2: recorded deliver-post Echo 5 2 0 -> 0 / "
                            "now deliver-post Echo 5 2 1 -> 1\n"
                            "replay: 4 commands and 6001 deliveries compared: 2 differ\n"));
    QCOMPARE(replayed.exitCode, 4);
}

// A recorded result is text from a file: it reaches the terminal escaped,
// as every echo does.
void tst_Replay::recordedTextIsEchoedEscaped()
{
    const QString hostile = QStringLiteral("\x1b[2J\a") + QChar(0x202e) + QStringLiteral("x") + QChar(0x2028)
        + QStringLiteral("\nfake: all agree");
    const QByteArray recording = QByteArray(R"({"type":"recording","format":1,"qt":"6","plugins":[]})" "\n")
        + JsonLine()
              .add("type", QStringLiteral("command"))
              .add("line", 1)
              .add("command", QStringLiteral("send Echo 1 0 5"))
              .add("result", hostile)
              .text()
              .toUtf8()
        + "\n" R"({"type":"end","commands":1,"deliveries":0})" "\n";
    const QString path = writeFile(QStringLiteral("hostile.jsonl"), recording);
    const Run run = runHost({QStringLiteral("--plugins"), m_echoFolder, QStringLiteral("--replay"), path});
    QCOMPARE(run.err, QString());
    QCOMPARE(run.out, QStringLiteral("line 1: send Echo 1 0 5: recorded \\x1b[2J\\x07\\u{202e}x\\u{2028}\\x0afake: "
                                     "all agree / now 5\n"
                                     "replay: 1 commands and 0 deliveries compared: 1 differ\n"));
    QCOMPARE(run.exitCode, 4);
}

// An export of notify-monitor that holds the whole run replays as a
// recording does: commands by their text, deliveries with their source.
void tst_Replay::monitorExportReplays_data()
{
    QTest::addColumn<QByteArray>("commands");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");

    // This monitor writes a typed operation as one row, its traffic event
    // with the command's result; an earlier one wrote a command row before it.
    const QByteArray typed =
        R"({"type":"traffic","kind":"post","outcome":"done","plugin":"Echo","event":2,"p1":0,"p2":6,"result":1,)"
        R"("queued_us":null,"reason":null,"id":2,"cause":0,"time":1,"source":"post Echo 2 0 6","command_result":"true"})" "\n";
    const QByteArray typedSend =
        R"({"type":"traffic","kind":"send","outcome":"done","plugin":"Echo","event":1,"p1":0,"p2":5,"result":5,)"
        R"("queued_us":null,"reason":null,"id":4,"cause":0,"time":1,"source":"send Echo 1 0 5","command_result":"5"})" "\n";
    const QByteArray earlier =
        R"({"type":"command","command":"post Echo 2 0 6","result":"true","plugin":"Echo","event":2,"p1":0,"p2":6,"time":1})" "\n"
        R"({"type":"traffic","kind":"post","outcome":"done","plugin":"Echo","event":2,"p1":0,"p2":6,"result":1,)"
        R"("queued_us":null,"reason":null,"id":2,"cause":0,"time":1,"source":"post Echo 2 0 6"})" "\n";
    const QByteArray earlierSend = R"({"type":"command","command":"send Echo 1 0 5","result":"5","time":1})" "\n";
    const QByteArray post = R"({"type":"traffic","kind":"deliver-post","outcome":"done","plugin":"Echo","event":2,)"
                            R"("p1":0,"p2":6,"result":6,"queued_us":5,"reason":null,"id":3,"cause":2,"time":1,)"
                            R"("source":"delivery"})" "\n";
    const QByteArray wait = R"({"type":"command","command":"wait","result":"true","time":1})" "\n";
    const QString agree = QStringLiteral("replay: 3 commands and 1 deliveries compared: all agree\n");
    const QString oneShort = QStringLiteral("Echo, posts and broadcasts #1: recorded nothing / now deliver-post Echo 2 0 6 -> 6\n"
                                          "replay: 3 commands and 0 deliveries compared: 1 differ\n");
    QTest::newRow("the same") << typed + post + wait + typedSend << 0 << agree;
    QTest::newRow("one delivery short") << typed + wait + typedSend << 4 << oneShort;
    QTest::newRow("a typed result that differs")
        << typed + post + wait + QByteArray(typedSend).replace(R"("command_result":"5")", R"("command_result":"6")")
        << 4
        << "line 5: send Echo 1 0 5: recorded 6 / now 5\n"
           "replay: 3 commands and 1 deliveries compared: 1 differ\n";
    QTest::newRow("earlier shape, the same") << earlier + post + wait + earlierSend << 0 << agree;
    QTest::newRow("earlier shape, one delivery short") << earlier + wait + earlierSend << 4 << oneShort;
}

void tst_Replay::monitorExportReplays()
{
    QFETCH(QByteArray, commands);
    QFETCH(int, exitCode);
    QFETCH(QString, out);

    const QByteArray contents = R"({"type":"export","format":1,"dropped":0})" "\n" + commands;
    const QString path = writeFile(QStringLiteral("export.jsonl"), contents);
    const Run run = runHost({QStringLiteral("--plugins"), m_echoFolder, QStringLiteral("--replay"), path});
    QCOMPARE(run.err, QString());
    QCOMPARE(run.out, out);
    QCOMPARE(run.exitCode, exitCode);
}

// A plugin that re-posts what it receives, a chain of 70 posts each made in
// the handling of the one before: no warning unless the host asks for it
// (NOTIFY_LOOP_CHECK=1), so a host whose warnings are fatal runs on; then
// one under "notify.loop" for the chain, however long it goes on. Watched,
// the loop event is there either way, and the warning names the chain.
// Every delivery is made; a chain of 10 that ends is reported nowhere.
void tst_Replay::repostingPluginReportedOnce_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<int>("times");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<int>("loops");

    const QString tail = QStringLiteral(" nothing is stopped or dropped\n");
    const QString unwatched = "notify.loop: A chain of notifications goes round: Echo ... on event 77 (depth 65);" + tail;
    const QString watched = "notify.loop: A chain of notifications goes round: Echo -> Echo ... on event 77 (depth 16);"
                            + tail;
    QTest::newRow("unwatched") << QString() << false << 69 << QString() << 0;
    QTest::newRow("--monitor") << QStringLiteral("--monitor") << false << 69 << QString() << 1;
    QTest::newRow("--json") << QStringLiteral("--json") << false << 69 << QString() << 1;
    QTest::newRow("--record") << QStringLiteral("--record") << false << 69 << QString() << 0;
    QTest::newRow("asked, unwatched") << QString() << true << 200 << unwatched << 0;
    QTest::newRow("asked, --monitor") << QStringLiteral("--monitor") << true << 200 << watched << 1;
    QTest::newRow("asked, --record") << QStringLiteral("--record") << true << 200 << watched << 0;
    QTest::newRow("asked, depth 10") << QString() << true << 9 << QString() << 0;
    QTest::newRow("asked, depth 10, --monitor") << QStringLiteral("--monitor") << true << 9 << QString() << 0;
}

void tst_Replay::repostingPluginReportedOnce()
{
    QFETCH(QString, mode);
    QFETCH(bool, asked);
    QFETCH(int, times);
    QFETCH(QString, warning);
    QFETCH(int, loops);

    const QString scenario = writeFile(QStringLiteral("repost.scenario"),
                                       QStringLiteral("post Echo 77 %1 0\nwait\n").arg(times).toUtf8());
    const QString recording = m_dir.filePath(QStringLiteral("repost.recording"));
    QFile::remove(recording);
    QStringList arguments{QStringLiteral("--plugins"), m_echoFolder, scenario};
    if (mode == QLatin1String("--record"))
        arguments.prepend(recording);
    if (!mode.isEmpty())
        arguments.prepend(mode);
    QProcessEnvironment environment;
    if (asked)
        environment.insert(QStringLiteral("NOTIFY_LOOP_CHECK"), QStringLiteral("1"));
    else
        environment.insert(QStringLiteral("QT_FATAL_WARNINGS"), QStringLiteral("1"));
    const Run run = runHost(arguments, QString(), environment);
    QCOMPARE(run.err, warning);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out.count(QStringLiteral("[Echo] got 77 ")), times + 1);
    if (mode != QLatin1String("--json"))
        QVERIFY(run.out.contains(QStringLiteral("\nwait -> true\n")));
    if (mode == QLatin1String("--monitor"))
        QCOMPARE(run.out.count(QStringLiteral("\nloop done plugin=\"Echo\" event=77 ")), loops);
    if (mode == QLatin1String("--json")) {
        const QList<QJsonObject> objects = trafficObjects(run.out);
        const auto loopObjects = std::count_if(objects.cbegin(), objects.cend(), [](const QJsonObject &o) {
            return o.value(QLatin1String("kind")).toString() == QLatin1String("loop");
        });
        QCOMPARE(int(loopObjects), loops);
    }
    if (mode == QLatin1String("--record")) {
        // The recording is whole: every delivery of the chain, and its end.
        QFile file(recording);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray contents = file.readAll();
        QCOMPARE(contents.count("\"kind\":\"deliver-post\""), times + 1);
        QVERIFY(contents.endsWith(QStringLiteral("{\"type\":\"end\",\"commands\":2,\"deliveries\":%1}\n")
                                      .arg(times + 1).toUtf8()));
    }
}

QTEST_GUILESS_MAIN(tst_Replay)
#include "tst_replay.moc"
