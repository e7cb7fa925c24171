#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPluginLoader>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

#include "IBasePlugin.h"
#include "INotifyInspector.h"
#include "INotifyService.h"
#include "PluginContainer.h"
#include "PluginHost.h"
#include "ProcessThreads.h"
#include "Startup.h"
#include "TestReceiver.h"
#include "TraceCapture.h"
#include "TrafficHook.h"

// The process's one service, as hosts that are hard on it meet it: a host
// that asks for the service again while it is being torn down, and one that
// loads the plugin file from two folders. Through QPluginLoader, with the
// plugin's own copies in a temporary folder; every test leaves no service
// behind, so that the next finds none.
class tst_Singleton : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void queryDuringTeardown_data();
    void queryDuringTeardown();
    void secondCopyRefuses();
    void pluginHostSkipsASecondCopy();

private:
    // The plugin file copied into a folder of its own under m_dir.
    QString copyOfPlugin(const QString &folder);

    QTemporaryDir m_dir;
    QString m_copy;
    std::unique_ptr<QPluginLoader> m_loader;
    std::unique_ptr<TraceCapture> m_trace;
    TestReceiver m_receiver;
    int m_threads = 0;
};

namespace {

const int kTimeoutMs = 5000;
const QString A = QStringLiteral("A");

IBasePlugin *basePlugin(QPluginLoader &loader)
{
    return qobject_cast<IBasePlugin *>(loader.instance());
}

// The service object QueryInterface hands out, or null.
QObject *queryService(IBasePlugin *plugin)
{
    void *object = nullptr;
    if (!plugin || !plugin->QueryInterface(NOTIFY_SERVICE_ID, &object))
        return nullptr;
    return static_cast<QObject *>(object);
}

INotifyService *service(QObject *object)
{
    return qobject_cast<INotifyService *>(object);
}

QString beingDestroyed()
{
    return QStringLiteral("The notification service is being destroyed: none is handed out until "
                          "its teardown has ended");
}

QString refusedCopy(const QString &copy, const QString &owner)
{
    return QStringLiteral("%1 starts no notification service: the process's one is run by %2, "
                          "another copy of this plugin")
        .arg(copy, owner);
}

} // namespace

void tst_Singleton::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_copy = copyOfPlugin(QStringLiteral("user"));
    QVERIFY(!m_copy.isEmpty());
    QVERIFY(Startup::GetPluginContainer()->AddPlugin(A, &m_receiver));
    m_threads = ProcessThreads::count();
}

QString tst_Singleton::copyOfPlugin(const QString &folder)
{
    const QString built = QStringLiteral(NOTIFY_PLUGIN_FILE);
    if (!QDir(m_dir.path()).mkpath(folder))
        return QString();
    const QString copy = m_dir.filePath(folder + QLatin1Char('/') + QFileInfo(built).fileName());
    if (!QFile::exists(copy) && !QFile::copy(built, copy))
        return QString();
    return QFileInfo(copy).canonicalFilePath();
}

void tst_Singleton::init()
{
    m_trace.reset(new TraceCapture);
    m_loader.reset(new QPluginLoader(QStringLiteral(NOTIFY_PLUGIN_FILE)));
    m_receiver.deliveries.clear();
}

void tst_Singleton::cleanup()
{
    if (IBasePlugin *plugin = basePlugin(*m_loader))
        plugin->OnDestroy();
    // Nothing of a service is left running.
    QTRY_COMPARE_WITH_TIMEOUT(ProcessThreads::count(), m_threads, kTimeoutMs);
    m_trace.reset();
}

enum class Teardown { DestroyEvent, HostDeletes };
enum class Asker { DestroyedHandler, DestroyObserver };
Q_DECLARE_METATYPE(Teardown)
Q_DECLARE_METATYPE(Asker)

// Asked for while it is being torn down (by a handler of the service's
// destroyed(), or by an observer told of the destroy), the service hands out
// nothing and says why: neither the dying service nor a second one that the
// teardown would clear or orphan. Asked again once the teardown has
// returned, it hands out a new one, which then is the process's one.
void tst_Singleton::queryDuringTeardown_data()
{
    QTest::addColumn<Teardown>("teardown");
    QTest::addColumn<Asker>("asker");
    QTest::addColumn<bool>("queued");

    QTest::newRow("destroyed(), destroy event")
        << Teardown::DestroyEvent << Asker::DestroyedHandler << false;
    QTest::newRow("destroyed(), host deletes the service")
        << Teardown::HostDeletes << Asker::DestroyedHandler << false;
    QTest::newRow("observer of the destroy event")
        << Teardown::DestroyEvent << Asker::DestroyObserver << false;
    QTest::newRow("destroyed(), asked again from the event loop")
        << Teardown::DestroyEvent << Asker::DestroyedHandler << true;
}

void tst_Singleton::queryDuringTeardown()
{
    QFETCH(Teardown, teardown);
    QFETCH(Asker, asker);
    QFETCH(bool, queued);

    IBasePlugin *plugin = basePlugin(*m_loader);
    QObject *dying = queryService(plugin);
    QVERIFY(dying);

    int asked = 0;
    QObject *handedOut = nullptr;
    // What a host that resubscribes after a teardown does.
    const std::function<void()> ask = [&] {
        ++asked;
        handedOut = queryService(plugin);
        if (handedOut)
            service(handedOut)->Subscribe(A, 5);
    };
    const std::function<void()> askNowOrLater = [&] {
        if (queued)
            QTimer::singleShot(0, ask);
        else
            ask();
    };
    TrafficHook observer;
    if (asker == Asker::DestroyedHandler) {
        connect(dying, &QObject::destroyed, askNowOrLater);
    } else {
        observer.hook = [&](const NotifyTrafficEvent &event) {
            if (event.kind == NotifyTrafficEvent::Destroy)
                askNowOrLater();
        };
        qobject_cast<INotifyInspector *>(dying)->AddTrafficObserver(&observer);
    }
    m_trace->clear();
    if (teardown == Teardown::DestroyEvent)
        plugin->OnDestroy();
    else
        delete dying;
    QTRY_COMPARE_WITH_TIMEOUT(asked, 1, kTimeoutMs);

    QCOMPARE(handedOut != nullptr, queued);
    QCOMPARE(m_trace->warnings(), queued ? QStringList() : QStringList{beingDestroyed()});
    QCOMPARE(m_trace->count(Trace::serviceDestroyed()), 1);
    // One service from now on, the one handed out last.
    QObject *now = queryService(plugin);
    QVERIFY(now);
    if (queued)
        QCOMPARE(now, handedOut);
    QCOMPARE(queryService(plugin), now);
    QCOMPARE(m_trace->count(Trace::serviceConstructed()), 1);
    QTRY_COMPARE_WITH_TIMEOUT(ProcessThreads::count(), m_threads + 1, kTimeoutMs);
    // The subscription made through it is delivered.
    QVERIFY(service(now)->PushNotify(5, 1, 2));
    if (queued)
        QTRY_COMPARE_WITH_TIMEOUT(m_receiver.deliveries, (QList<Delivery>{{5, 1, 2, nullptr}}), kTimeoutMs);
}

// The same plugin loaded from a second file: the later copy refuses loudly
// while the first runs the service. Its root object starts nothing, its
// QueryInterface hands out nothing and names both files, and its destroy
// event leaves the first copy's service alone. Once that one is destroyed,
// the copy may run the process's service, and the first then refuses.
void tst_Singleton::secondCopyRefuses()
{
    const QString first = QFileInfo(QStringLiteral(NOTIFY_PLUGIN_FILE)).canonicalFilePath();
    IBasePlugin *plugin = basePlugin(*m_loader);
    QObject *running = queryService(plugin);
    QVERIFY(running);
    QVERIFY(service(running)->Subscribe(A, 3));
    QTRY_COMPARE_WITH_TIMEOUT(ProcessThreads::count(), m_threads + 1, kTimeoutMs);

    QPluginLoader copyLoader(m_copy);
    IBasePlugin *copy = basePlugin(copyLoader);
    QVERIFY2(copy, qPrintable(copyLoader.errorString()));
    QVERIFY(copy != plugin);
    QVERIFY(!queryService(copy));
    QCOMPARE(m_trace->warnings(), (QStringList{refusedCopy(m_copy, first), refusedCopy(m_copy, first)}));
    QCOMPARE(m_trace->count(Trace::serviceConstructed()), 1);
    QCOMPARE(ProcessThreads::count(), m_threads + 1);

    copy->OnDestroy();
    QCOMPARE(m_trace->count(Trace::serviceDestroyed()), 0);
    QCOMPARE(queryService(plugin), running);
    QVERIFY(service(running)->PushNotify(3, 1, 2));
    QTRY_COMPARE_WITH_TIMEOUT(m_receiver.deliveries, (QList<Delivery>{{3, 1, 2, nullptr}}), kTimeoutMs);

    plugin->OnDestroy();
    QVERIFY(queryService(copy));
    m_trace->clear();
    QVERIFY(!queryService(plugin));
    QCOMPARE(m_trace->warnings(), QStringList{refusedCopy(first, m_copy)});
    copy->OnDestroy();
}

// notify-host and notify-monitor given a system and a user folder that
// both hold the service: the second copy is skipped by its metadata, before
// its root object is made, and leaves no thread behind; a copy skipped is a
// warning, no failure.
void tst_Singleton::pluginHostSkipsASecondCopy()
{
    const QString system = copyOfPlugin(QStringLiteral("system"));
    QVERIFY(!system.isEmpty());
    QStringList problems;
    {
        NotifyHost::PluginHost host([&](const QString &problem) { problems.append(problem); });
        QVERIFY(host.load(QStringList{QFileInfo(system).path(), QFileInfo(m_copy).path()}));
        QCOMPARE(problems, QStringList{QStringLiteral("warning: plugin NotifyPlugin is served by %1; "
                                                      "skipped the copy %2")
                                           .arg(QDir::toNativeSeparators(system),
                                                QDir::toNativeSeparators(m_copy))});
        QCOMPARE(host.failureCount(), 0);
        QCOMPARE(m_trace->count(Trace::plugin(QStringLiteral("CNotifyPlugin"), QStringLiteral("called"))),
                 1);
        QCOMPARE(m_trace->count(Trace::serviceConstructed()), 1);
        QTRY_COMPARE_WITH_TIMEOUT(ProcessThreads::count(), m_threads + 1, kTimeoutMs);
        QVERIFY(host.service());
    }
    QCOMPARE(m_trace->count(Trace::serviceDestroyed()), 1);
    QTRY_COMPARE_WITH_TIMEOUT(ProcessThreads::count(), m_threads, kTimeoutMs);
}

QTEST_GUILESS_MAIN(tst_Singleton)
#include "tst_singleton.moc"
