#include <QProcess>
#include <QtTest>

#include <memory>

#include "INotifyService.h"
#include "PluginHost.h"

// The example that works in a thread of its own: WordCount counts a file's
// words in a QThread and hears of the progress and the total through a
// poster, as notifications in the host's main thread.
class tst_WordCount : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void countsInItsThreadReportsInTheMainThread();
    void unreadableFile();
    void scenarioWaitsForTheThreadsReport_data();
    void scenarioWaitsForTheThreadsReport();

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);
    QStringList reports() const;
    bool reportedDone() const;

    QTemporaryDir m_dir;
    std::unique_ptr<NotifyHost::PluginHost> m_host;
};

namespace {

QtMessageHandler s_previous = nullptr;
QMutex s_mutex;
QStringList s_lines;
// Where every line of the plugin's was written.
QList<QThread *> s_threads;

const int kWords = 150000;
const int kTimeoutMs = 10000;

} // namespace

void tst_WordCount::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtInfoMsg && message.startsWith(QLatin1String("[WordCount] "))) {
        QMutexLocker locker(&s_mutex);
        s_lines.append(message.mid(12));
        s_threads.append(QThread::currentThread());
        return;
    }
    if (type != QtDebugMsg && type != QtInfoMsg && s_previous)
        s_previous(type, context, message);
}

void tst_WordCount::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Ten words a line; about a megabyte, many chunks.
    QFile file(m_dir.filePath(QStringLiteral("words.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QByteArray text;
    for (int i = 0; i < kWords; ++i)
        text += "word" + QByteArray::number(i) + (i % 10 == 9 ? "\n" : " \t ");
    QCOMPARE(file.write(text), qint64(text.size()));
    s_previous = qInstallMessageHandler(&tst_WordCount::handler);
}

void tst_WordCount::init()
{
    {
        QMutexLocker locker(&s_mutex);
        s_lines.clear();
        s_threads.clear();
    }
    m_host.reset(new NotifyHost::PluginHost([](const QString &problem) { qWarning("%s", qPrintable(problem)); }));
    QVERIFY(m_host->load(QStringList{QStringLiteral(NOTIFY_PLUGIN_DIR), QStringLiteral(WORDCOUNT_PLUGIN_DIR)}));
    QVERIFY(m_host->pluginNames().contains(QStringLiteral("WordCount")));
}

void tst_WordCount::cleanup()
{
    m_host.reset();
    qunsetenv("NOTIFY_WORDCOUNT_FILE");
}

QStringList tst_WordCount::reports() const
{
    QMutexLocker locker(&s_mutex);
    return s_lines;
}

bool tst_WordCount::reportedDone() const
{
    const QStringList lines = reports();
    return !lines.isEmpty() && (lines.last().startsWith(QLatin1String("done: "))
                                || lines.last().startsWith(QLatin1String("cannot read ")));
}

void tst_WordCount::countsInItsThreadReportsInTheMainThread()
{
    const QString file = QDir::toNativeSeparators(m_dir.filePath(QStringLiteral("words.txt")));
    qputenv("NOTIFY_WORDCOUNT_FILE", file.toLocal8Bit());
    INotifyService *service = m_host->service();
    QVERIFY(service);
    QCOMPARE(service->SendNotify(QStringLiteral("WordCount"), 20, 0, 0), 0);
    QTRY_VERIFY_WITH_TIMEOUT(reportedDone(), kTimeoutMs);

    const QStringList lines = reports();
    QCOMPARE(lines.first(), QStringLiteral("counting the words of %1 in a thread of its own").arg(file));
    QCOMPARE(lines.last(), QStringLiteral("done: %1 words in %2").arg(kWords).arg(file));
    // Progress in between, one per chunk, rising to the whole file.
    const QRegularExpression progress(QStringLiteral("^(\\d+)%: (\\d+) words so far$"));
    int percent = 0;
    int words = 0;
    for (const QString &line : lines.mid(1, lines.size() - 2)) {
        const QRegularExpressionMatch match = progress.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        QVERIFY(match.captured(1).toInt() >= percent);
        QVERIFY(match.captured(2).toInt() > words);
        percent = match.captured(1).toInt();
        words = match.captured(2).toInt();
    }
    QVERIFY(lines.size() > 10);
    QCOMPARE(percent, 100);
    QCOMPARE(words, kWords);
    QMutexLocker locker(&s_mutex);
    for (QThread *thread : std::as_const(s_threads))
        QCOMPARE(thread, QCoreApplication::instance()->thread());
}

void tst_WordCount::unreadableFile()
{
    const QString file = QDir::toNativeSeparators(m_dir.filePath(QStringLiteral("missing.txt")));
    qputenv("NOTIFY_WORDCOUNT_FILE", file.toLocal8Bit());
    QCOMPARE(m_host->service()->SendNotify(QStringLiteral("WordCount"), 20, 0, 0), 0);
    QTRY_VERIFY_WITH_TIMEOUT(reportedDone(), kTimeoutMs);
    QCOMPARE(reports().last(), QStringLiteral("cannot read %1").arg(file));
}

// As the plugin guide runs it: notify-host reading a pipe, the scenario's
// waitfor waiting for what the plugin's thread posts and pushes; a wait that
// nothing ends says false after the time it names.
void tst_WordCount::scenarioWaitsForTheThreadsReport_data()
{
    QTest::addColumn<QStringList>("options");

    QTest::newRow("checked whole") << QStringList();
    QTest::newRow("--stream") << QStringList{QStringLiteral("--stream")};
}

void tst_WordCount::scenarioWaitsForTheThreadsReport()
{
    QFETCH(QStringList, options);

    const QString file = QDir::toNativeSeparators(m_dir.filePath(QStringLiteral("words.txt")));
    QProcess host;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NOTIFY_WORDCOUNT_FILE"), file);
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    environment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    host.setProcessEnvironment(environment);
    host.start(QStringLiteral(NOTIFY_HOST_FILE),
               options + QStringList{QStringLiteral("--plugins"), QStringLiteral(NOTIFY_PLUGIN_DIR),
                                     QStringLiteral("--plugins"), QStringLiteral(WORDCOUNT_PLUGIN_DIR),
                                     QStringLiteral("-")});
    QVERIFY(host.waitForStarted(30000));
    host.write("send WordCount 20 0 0\n"
               "waitfor WordCount 22 60000\n"
               "waitfor WordCount 99 200\n");
    host.closeWriteChannel();
    QVERIFY(host.waitForFinished(90000));
    // The host's streams are in text mode: on Windows its lines end in CR LF.
    const QString out = QString::fromLocal8Bit(host.readAllStandardOutput())
                            .replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QCOMPARE(QString::fromLocal8Bit(host.readAllStandardError()), QString());
    QCOMPARE(host.exitCode(), 0);
    const QString done = QStringLiteral("[WordCount] done: %1 words in %2\n").arg(kWords).arg(file);
    const int doneAt = int(out.indexOf(done));
    const int waitedAt = int(out.indexOf(QLatin1String("waitfor WordCount 22 60000 -> true\n")));
    QVERIFY2(doneAt >= 0 && waitedAt > doneAt, qPrintable(out));
    QVERIFY2(out.endsWith(QLatin1String("waitfor WordCount 99 200 -> false\n")), qPrintable(out));
}

QTEST_GUILESS_MAIN(tst_WordCount)
#include "tst_wordcount.moc"
