#include <QPluginLoader>
#include <QtTest>

#include <dlfcn.h>

#include <memory>

#include "IBasePlugin.h"
#include "INotify.h"
#include "INotifyService.h"
#include "TraceCapture.h"

class tst_Plugin : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around every test, and around each data row of a
    // data-driven one.
    void init();
    void cleanup();

    void loadsAsQtPlugin();
    void queryInterfaceHandsOutTheService();
    void verificationData();

private:
    IBasePlugin *basePlugin() const;

    // Replaced in each init(). Destroying a QPluginLoader doesn't unload its library, so the
    // plugin and its root object carry over.
    std::unique_ptr<QPluginLoader> m_loader;
    // Lives from init() to the end of cleanup(), so each test sees only its own lines.
    std::unique_ptr<TraceCapture> m_trace;
};

void tst_Plugin::init()
{
    // The capture comes before the loader, so that no line written while the library loads or
    // builds its objects is missed.
    m_trace.reset(new TraceCapture);
    m_loader.reset(new QPluginLoader(QStringLiteral(NOTIFY_PLUGIN_FILE)));
    QVERIFY2(m_loader->load(), qPrintable(m_loader->errorString()));
}

void tst_Plugin::cleanup()
{
    // Asking for the plugin may build the root object anew if a test deleted it. The destroy event
    // goes out while the capture still exists, so the teardown lines end with this test.
    if (IBasePlugin *plugin = basePlugin())
        plugin->OnDestroy();
    m_trace.reset();
}

IBasePlugin *tst_Plugin::basePlugin() const
{
    // Null if the library gives no root object or one without this interface, so callers check it
    // before use.
    return qobject_cast<IBasePlugin *>(m_loader->instance());
}

void tst_Plugin::loadsAsQtPlugin()
{
    QObject *root = m_loader->instance();
    QVERIFY(root);
    QCOMPARE(m_loader->instance(), root);
    QVERIFY(qobject_cast<IBasePlugin *>(root));
    QVERIFY(!qobject_cast<INotifyService *>(root));
    QVERIFY(!qobject_cast<INotify *>(root));
    QCOMPARE(m_trace->count(Trace::called(Trace::ServicePath, "CNotifyUIService")), 1);
}

void tst_Plugin::queryInterfaceHandsOutTheService()
{
    IBasePlugin *plugin = basePlugin();
    QVERIFY(plugin);
    void *first = nullptr;
    void *second = nullptr;
    QVERIFY(plugin->QueryInterface(NOTIFY_SERVICE_ID, &first));
    QVERIFY(plugin->QueryInterface(NOTIFY_SERVICE_ID, &second));
    QVERIFY(first);
    QCOMPARE(second, first);
    QVERIFY(qobject_cast<INotifyService *>(static_cast<QObject *>(first)));
}

void tst_Plugin::verificationData()
{
    void *handle = dlopen(NOTIFY_PLUGIN_FILE, RTLD_NOW | RTLD_NOLOAD);
    QVERIFY(handle);
    using Query = const char *(*)();
    auto query = reinterpret_cast<Query>(dlsym(handle, "qt_plugin_query_verification_data"));
    QVERIFY(query);
    const QStringList lines = QString::fromLatin1(query()).split(QLatin1Char('\n'));
    dlclose(handle);
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.at(0), QStringLiteral("pattern=QT_PLUGIN_VERIFICATION_DATA"));
    QCOMPARE(lines.at(1), QStringLiteral("version=" QT_VERSION_STR));
}

// A QCoreApplication is enough here: the tests need posted events and threads, but no windows.
QTEST_GUILESS_MAIN(tst_Plugin)
#include "tst_plugin.moc"
