#include <QLoggingCategory>
#include <QPluginLoader>
#include <QPointer>
#include <QProcess>
#include <QtTest>

#include <memory>

#include "IBasePlugin.h"
#include "INotifyInspector.h"
#include "INotifyService.h"
#include "LoadedModule.h"
#include "PluginContainer.h"
#include "Startup.h"
#include "TestReceiver.h"
#include "TraceCapture.h"

// A host that really unloads the plugin: PreventUnloadHint cleared, so that
// QPluginLoader::unload() closes the library. The service may outlive the
// host's hold on the library (it lives until the destroy event, or the
// process's end), so the library must stay mapped while a service runs, and
// be unloadable again once the destroy event has ended it. Its own process:
// a library once loaded with the hint set is never unmapped.
class tst_Unload : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void unloadWhileTheServiceRuns_data();
    void unloadWhileTheServiceRuns();
    void unloadAfterOnDestroyUnmaps_data();
    void unloadAfterOnDestroyUnmaps();
    void namesOutliveTheirPlugin_data();
    void namesOutliveTheirPlugin();
    void unloadInsideACallback_data();
    void unloadInsideACallback();
    void posterHeldAcrossTheUnload_data();
    void posterHeldAcrossTheUnload();

private:
    // Loads the plugin as the host does; the service as QueryInterface hands
    // it out, or null.
    INotifyService *loadAndQuery();
    void destroyAndUnload();

    std::unique_ptr<TraceCapture> m_trace;
    std::unique_ptr<PluginContainer> m_container;
    std::unique_ptr<QPluginLoader> m_loader;
    QObject *m_serviceObject = nullptr;
    TestReceiver m_receiver;
    bool m_serviceLeft = false;
    bool m_traced = true;
};

namespace {

const int kTimeoutMs = 5000;
const QString B = QStringLiteral("B");

bool pluginMapped(const QString &file = QStringLiteral(NOTIFY_PLUGIN_FILE))
{
    return LoadedModule::isMapped(file);
}

// With the trace off, as many hosts run, and on: whether lines are written
// must not change what keeps the library mapped. Off first: an old fault of
// the traced path kept the library mapped for the rest of the process.
void addTraceRows()
{
    QTest::addColumn<bool>("traced");
    QTest::newRow("trace off") << false;
    QTest::newRow("trace on") << true;
}

} // namespace

void tst_Unload::init()
{
    m_traced = qstrcmp(QTest::currentDataTag(), "trace off") != 0;
    if (!m_traced)
        QLoggingCategory::setFilterRules(QStringLiteral("notify.trace.debug=false"));
    m_trace.reset(new TraceCapture);
    m_container.reset(new PluginContainer);
    QVERIFY(m_container->AddPlugin(B, &m_receiver));
    Startup::SetPluginContainer(m_container.get());
    m_receiver.deliveries.clear();
}

void tst_Unload::cleanup()
{
    // A service left running by a test goes now, through a new load.
    if (m_serviceLeft)
        destroyAndUnload();
    m_loader.reset();
    Startup::ResetPluginContainer();
    m_container.reset();
    m_trace.reset();
    QLoggingCategory::setFilterRules(QString());
}

INotifyService *tst_Unload::loadAndQuery()
{
    // One loader for the test, so that its loads and unloads pair up.
    if (!m_loader) {
        m_loader.reset(new QPluginLoader(QStringLiteral(NOTIFY_PLUGIN_FILE)));
        m_loader->setLoadHints(QLibrary::LoadHints());
    }
    if (!m_loader->load())
        return nullptr;
    auto *plugin = qobject_cast<IBasePlugin *>(m_loader->instance());
    if (!plugin)
        return nullptr;
    void *object = nullptr;
    if (!plugin->QueryInterface(NOTIFY_SERVICE_ID, &object))
        return nullptr;
    m_serviceLeft = true;
    m_serviceObject = static_cast<QObject *>(object);
    return qobject_cast<INotifyService *>(m_serviceObject);
}

void tst_Unload::destroyAndUnload()
{
    QVERIFY(loadAndQuery());
    const QPointer<QObject> root = m_loader->instance();
    qobject_cast<IBasePlugin *>(root.data())->OnDestroy();
    m_serviceLeft = false;
    QVERIFY2(m_loader->unload(), qPrintable(m_loader->errorString()));
    QVERIFY(root.isNull());
}

// Unloaded without the destroy event, with a record queued and the worker
// about to wake the service: the worker and the queued slot call still run
// the library's code, and the service keeps working.
void tst_Unload::unloadWhileTheServiceRuns_data()
{
    addTraceRows();
}

void tst_Unload::unloadWhileTheServiceRuns()
{
    INotifyService *service = loadAndQuery();
    QVERIFY(service);
    QVERIFY(service->PostNotify(B, 7, 1, 2));
    // Qt deletes the root object as it unloads, whatever the library's own
    // hold: a host must not keep it.
    const QPointer<QObject> root = m_loader->instance();
    QVERIFY2(m_loader->unload(), qPrintable(m_loader->errorString()));
    QVERIFY(root.isNull());
    QVERIFY(pluginMapped());

    QTRY_COMPARE_WITH_TIMEOUT(m_receiver.deliveries.size(), 1, kTimeoutMs);
    QVERIFY(service->BroadcastNotify(8, 3, 4));
    QTRY_COMPARE_WITH_TIMEOUT(m_receiver.deliveries.size(), 2, kTimeoutMs);
    QCOMPARE(m_receiver.deliveries.at(0), (Delivery{7, 1, 2, nullptr}));
    QCOMPARE(m_receiver.deliveries.at(1), (Delivery{8, 3, 4, nullptr}));

    // A new load finds the same service.
    QCOMPARE(loadAndQuery(), service);
    QCOMPARE(m_trace->count(Trace::serviceConstructed()), m_traced ? 1 : 0);
}

// The destroy event gives the library's own hold back: the host's unload
// then unmaps it, in every build (the module exports no unique symbols,
// which would make glibc keep it).
void tst_Unload::unloadAfterOnDestroyUnmaps_data()
{
    addTraceRows();
}

void tst_Unload::unloadAfterOnDestroyUnmaps()
{
    QVERIFY(loadAndQuery());
    destroyAndUnload();
    QCOMPARE(m_trace->count(Trace::serviceDestroyed()), m_traced ? 1 : 0);
    QVERIFY(!pluginMapped());
}

// A host that sends the destroy event and unloads the plugin from inside
// one of its callbacks (unload-host, a process of its own: a crash is the
// fault). The service's code is still on the stack there, so the library
// pins its module rather than let the unload unmap it, and says so once.
// Once the callbacks have returned, an ordinary destroy and unload unmaps.
void tst_Unload::unloadInsideACallback_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("pinned");

    QTest::newRow("OnNotify of a send") << QStringLiteral("send") << true;
    QTest::newRow("OnNotify of a post") << QStringLiteral("post") << true;
    QTest::newRow("OnNotify of a broadcast") << QStringLiteral("broadcast") << true;
    QTest::newRow("OnNotify of a push") << QStringLiteral("push") << true;
    QTest::newRow("traffic observer") << QStringLiteral("observer") << true;
    QTest::newRow("observer of the destroy event") << QStringLiteral("teardown") << true;
    QTest::newRow("after the callback") << QStringLiteral("after") << false;
}

void tst_Unload::unloadInsideACallback()
{
    QFETCH(QString, where);
    QFETCH(bool, pinned);

    QProcess host;
    host.start(QStringLiteral(UNLOAD_HOST_FILE), {QStringLiteral(NOTIFY_PLUGIN_FILE), where});
    QVERIFY2(host.waitForFinished(30000), qPrintable(host.errorString()));
    const QString err = QString::fromLocal8Bit(host.readAllStandardError());
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QVERIFY2(host.exitCode() == 0, qPrintable(err));
    const QString out = QString::fromLocal8Bit(host.readAllStandardOutput()).trimmed();
    QCOMPARE(err.count(QLatin1String("stays loaded for the rest of the process")), pinned ? 1 : 0);
    QCOMPARE(out, pinned ? QStringLiteral("mapped") : QStringLiteral("unmapped"));
}

// A poster held while the host sends the destroy event and unloads the
// plugin (poster-host, a process of its own, since a pinned module stays):
// the module stays mapped under it, its calls answer false, and once it goes
// the module is pinned with the one warning. A poster released before the
// destroy event leaves the module unloadable.
void tst_Unload::posterHeldAcrossTheUnload_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("poster");
    QTest::addColumn<QString>("out");

    const QString held = QStringLiteral("unloaded: mapped\ncall: false\nreleased: mapped");
    for (const char *operation : {"post", "broadcast", "push"}) {
        QTest::newRow((QByteArray(operation) + ", held").constData())
            << QString::fromLatin1(operation) << QStringLiteral("held") << held;
    }
    QTest::newRow("released before the destroy event")
        << QStringLiteral("post") << QStringLiteral("released") << QStringLiteral("unloaded: unmapped");
}

void tst_Unload::posterHeldAcrossTheUnload()
{
    QFETCH(QString, operation);
    QFETCH(QString, poster);
    QFETCH(QString, out);

    QProcess host;
    host.start(QStringLiteral(POSTER_HOST_FILE), {QStringLiteral(NOTIFY_PLUGIN_FILE), operation, poster});
    QVERIFY2(host.waitForFinished(30000), qPrintable(host.errorString()));
    const QString err = QString::fromLocal8Bit(host.readAllStandardError());
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QVERIFY2(host.exitCode() == 0, qPrintable(err));
    // Windows' text mode ends its lines with CR LF.
    const QString said = QString::fromLocal8Bit(host.readAllStandardOutput()).trimmed();
    QCOMPARE(QString(said).remove(QLatin1Char('\r')), out);
    QCOMPARE(err.count(QLatin1String("stays loaded for the rest of the process")),
             poster == QLatin1String("held") ? 1 : 0);
}

// Keeps every traffic event, as a tool's log does.
struct KeepingObserver : INotifyTrafficObserver
{
    void OnTraffic(const NotifyTrafficEvent &event) override { events.append(event); }
    QList<NotifyTrafficEvent> events;
};

// A plugin's name is a literal, whose characters live in its module. The
// service keeps the name (a subscription, a queued post, an event an
// observer keeps) while the plugin is unloaded without a word to it; what it
// kept must still read after the module is gone (a clang build unmaps it).
void tst_Unload::namesOutliveTheirPlugin_data()
{
    QTest::addColumn<QString>("kept");
    QTest::newRow("subscription") << QStringLiteral("subscription");
    QTest::newRow("queued post") << QStringLiteral("queued post");
    QTest::newRow("observed event") << QStringLiteral("observed event");
}

void tst_Unload::namesOutliveTheirPlugin()
{
    QFETCH(QString, kept);
    INotifyService *service = loadAndQuery();
    QVERIFY(service);
    auto *inspector = qobject_cast<INotifyInspector *>(m_serviceObject);
    QVERIFY(inspector);
    // The host registers it under a name of its own making: the container's
    // keys are the host's to keep alive.
    const QString heapName = QString::fromLatin1("Echo");
    QVERIFY(m_container->AddPlugin(heapName, &m_receiver));

    QPluginLoader echo(QStringLiteral(ECHO_PLUGIN_FILE));
    echo.setLoadHints(QLibrary::LoadHints());
    auto *plugin = qobject_cast<IBasePlugin *>(echo.instance());
    QVERIFY2(plugin, qPrintable(echo.errorString()));
    KeepingObserver observer;
    {
        const QString name = plugin->GetPluginName();
        QCOMPARE(name, heapName);
        if (kept == QLatin1String("subscription"))
            QVERIFY(service->Subscribe(name, 5));
        if (kept == QLatin1String("queued post"))
            QVERIFY(service->PostNotify(name, 6, 1, 2));
        if (kept == QLatin1String("observed event")) {
            inspector->AddTrafficObserver(&observer);
            QVERIFY(service->Subscribe(name, 5));
            inspector->RemoveTrafficObserver(&observer);
        }
    }
    QVERIFY2(echo.unload(), qPrintable(echo.errorString()));
#if defined(__clang__) || defined(Q_OS_WIN)
    QVERIFY(!pluginMapped(QStringLiteral(ECHO_PLUGIN_FILE)));
#endif

    if (kept == QLatin1String("observed event")) {
        QCOMPARE(observer.events.size(), 1);
        QCOMPARE(observer.events.at(0).pluginName, heapName);
    }
    const QList<NotifySubscription> subscriptions = inspector->Subscriptions();
    if (kept == QLatin1String("queued post")) {
        QVERIFY(subscriptions.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(m_receiver.deliveries.size(), 1, kTimeoutMs);
        QCOMPARE(m_receiver.deliveries.at(0), (Delivery{6, 1, 2, nullptr}));
        return;
    }
    QCOMPARE(subscriptions.size(), 1);
    QCOMPARE(subscriptions.at(0).pluginName, heapName);
    QCOMPARE(subscriptions.at(0).eventId, 5);
    QVERIFY(service->PushNotify(5, 3, 4));
    QTRY_COMPARE_WITH_TIMEOUT(m_receiver.deliveries.size(), 1, kTimeoutMs);
    QCOMPARE(m_receiver.deliveries.at(0), (Delivery{5, 3, 4, nullptr}));
}

QTEST_GUILESS_MAIN(tst_Unload)
#include "tst_unload.moc"
