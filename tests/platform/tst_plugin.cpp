#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
#include <QtTest>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/utsname.h>
#endif

#include <memory>

#include "IBasePlugin.h"
#include "INotify.h"
#include "INotifyInspector.h"
#include "INotifyService.h"
#include "TraceCapture.h"

// The plugin is loaded once per process, and its root object outlives each
// test: the first test needs the fresh library, and each cleanup sends the
// destroy event so that the next test starts without a service.
class tst_Plugin : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstInstanceCreatesRootThenService();
    void rootObjectMetacast_data();
    void rootObjectMetacast();
    void queryInterfaceHandsOutTheService();
    void queryInterfaceRefuses_data();
    void queryInterfaceRefuses();
    void onDestroyTearsDownAndQueryInterfaceRebuilds();
    void hostDeletingTheServiceTearsItDown_data();
    void hostDeletingTheServiceTearsItDown();
    void deletingRootObjectKeepsTheService();
    void fixedAnswers();
    void verificationData();
    void metaData_data();
    void metaData();

private:
    IBasePlugin *basePlugin() const;
    IBasePlugin *pluginWithoutService();

    std::unique_ptr<QPluginLoader> m_loader;
    std::unique_ptr<TraceCapture> m_trace;
};

namespace {

const int timeoutMs = 5000;

QString rootConstructorLine()
{
    return Trace::plugin(QStringLiteral("CNotifyPlugin"), QStringLiteral("called"));
}

QString queryInterfaceLine()
{
    return Trace::called(Trace::PluginPath, QStringLiteral("QueryInterface"));
}

using VerificationQuery = const char *(*)();

// The entry point as the system's loader finds it in the library that
// QPluginLoader holds, without loading it a second time.
VerificationQuery verificationQuery()
{
    const char name[] = "qt_plugin_query_verification_data";
#if defined(Q_OS_WIN)
    const QString path = QDir::toNativeSeparators(
        QFileInfo(QStringLiteral(NOTIFY_PLUGIN_FILE)).absoluteFilePath());
    const HMODULE module = GetModuleHandleW(reinterpret_cast<const wchar_t *>(path.utf16()));
    if (!module)
        return nullptr;
    // Through void (*)(), the type that stands for any function.
    using AnyFunction = void (*)();
    return reinterpret_cast<VerificationQuery>(
        reinterpret_cast<AnyFunction>(GetProcAddress(module, name)));
#else
    void *handle = dlopen(NOTIFY_PLUGIN_FILE, RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return nullptr;
    auto query = reinterpret_cast<VerificationQuery>(dlsym(handle, name));
    dlclose(handle); // QPluginLoader still holds the library
    return query;
#endif
}

// Processor and system of the build's target, as CMake names them.
QStringList targetPlatform()
{
#if defined(Q_OS_WIN)
    return {QSysInfo::buildCpuArchitecture(), QStringLiteral("windows")};
#else
    utsname host;
    if (uname(&host) != 0)
        return {};
    return {QString::fromLatin1(host.machine).toLower(), QString::fromLatin1(host.sysname).toLower()};
#endif
}

} // namespace

void tst_Plugin::init()
{
    m_trace.reset(new TraceCapture);
    m_loader.reset(new QPluginLoader(QStringLiteral(NOTIFY_PLUGIN_FILE)));
    QVERIFY2(m_loader->load(), qPrintable(m_loader->errorString()));
}

void tst_Plugin::cleanup()
{
    if (IBasePlugin *plugin = basePlugin())
        plugin->OnDestroy();
    m_trace.reset();
}

IBasePlugin *tst_Plugin::basePlugin() const
{
    return qobject_cast<IBasePlugin *>(m_loader->instance());
}

// Also when a test runs on its own: getting the root object may build it and
// the service.
IBasePlugin *tst_Plugin::pluginWithoutService()
{
    IBasePlugin *plugin = basePlugin();
    if (plugin)
        plugin->OnDestroy();
    m_trace->clear();
    return plugin;
}

void tst_Plugin::firstInstanceCreatesRootThenService()
{
    QCOMPARE(m_loader->metaData().value(QStringLiteral("IID")).toString(),
             QStringLiteral("com.telvor.skyvanterlink.plugin.IBasePlugin"));
    QObject *root = m_loader->instance();
    QVERIFY(root);
    QCOMPARE(m_loader->instance(), root);
    QVERIFY(!root->parent());

    const QStringList lines = m_trace->lines();
    QCOMPARE(lines.count(rootConstructorLine()), 1);
    QCOMPARE(lines.count(Trace::serviceConstructed()), 1);
    QVERIFY(lines.indexOf(rootConstructorLine()) < lines.indexOf(Trace::serviceConstructed()));
    QVERIFY(lines.indexOf(Trace::serviceConstructed()) < lines.indexOf(Trace::workerConstructed()));

    QVERIFY(qobject_cast<IBasePlugin *>(root));
    QVERIFY(!qobject_cast<INotifyService *>(root));
    QVERIFY(!qobject_cast<INotify *>(root));

    // Nothing in the meta-object beyond the class name.
    const QMetaObject *meta = root->metaObject();
    QCOMPARE(meta->className(), "CNotifyPlugin");
    QCOMPARE(meta->superClass(), &QObject::staticMetaObject);
    QCOMPARE(meta->methodCount(), QObject::staticMetaObject.methodCount());
    QCOMPARE(meta->propertyCount(), QObject::staticMetaObject.propertyCount());
    QCOMPARE(meta->enumeratorCount(), QObject::staticMetaObject.enumeratorCount());
    QCOMPARE(meta->classInfoCount(), 0);
}

enum class CastResult { Object, BasePluginPart, Null };
Q_DECLARE_METATYPE(CastResult)

void tst_Plugin::rootObjectMetacast_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<CastResult>("result");

    QTest::newRow("class") << QByteArray("CNotifyPlugin") << CastResult::Object;
    QTest::newRow("QObject") << QByteArray("QObject") << CastResult::Object;
    QTest::newRow("short id") << QByteArray("IBasePlugin") << CastResult::BasePluginPart;
    QTest::newRow("full id") << QByteArray("com.telvor.skyvanterlink.plugin.IBasePlugin")
                             << CastResult::BasePluginPart;
    QTest::newRow("IBaseInterface") << QByteArray("IBaseInterface") << CastResult::Null;
    QTest::newRow("IDestroyEvent") << QByteArray("IDestroyEvent") << CastResult::Null;
    QTest::newRow("service id") << QByteArray("com.telvor.skyvanterlink.plugin.INotifyService")
                                << CastResult::Null;
    QTest::newRow("null") << QByteArray() << CastResult::Null;
}

void tst_Plugin::rootObjectMetacast()
{
    QFETCH(QByteArray, name);
    QFETCH(CastResult, result);

    QObject *root = m_loader->instance();
    QVERIFY(root);
    void *expected = nullptr;
    if (result == CastResult::Object)
        expected = root;
    else if (result == CastResult::BasePluginPart)
        expected = qobject_cast<IBasePlugin *>(root);
    QCOMPARE(root->qt_metacast(name.isNull() ? nullptr : name.constData()), expected);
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
    // The service's QObject address, from which callers cast.
    auto *object = static_cast<QObject *>(first);
    QCOMPARE(object->metaObject()->className(), "CNotifyUIService");
    QVERIFY(qobject_cast<INotifyService *>(object));
    // Inspection beside it, reached from the same object.
    auto *inspector = qobject_cast<INotifyInspector *>(object);
    QVERIFY(inspector);
    QVERIFY(static_cast<void *>(inspector) != static_cast<void *>(qobject_cast<INotifyService *>(object)));
    QVERIFY(inspector->QueueState().workerRunning);
    QCOMPARE(m_trace->count(queryInterfaceLine()), 2);
    QCOMPARE(m_trace->count(Trace::serviceConstructed()), 1);
}

// Without a service beforehand, so that a refusal that built one shows.
void tst_Plugin::queryInterfaceRefuses_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<bool>("nullSlot");

    QTest::newRow("0") << 0 << false;
    QTest::newRow("1") << 1 << false;
    QTest::newRow("0x2010") << 0x2010 << false;
    QTest::newRow("0x2012") << 0x2012 << false;
    QTest::newRow("-1") << -1 << false;
    QTest::newRow("service id, null slot") << int(NOTIFY_SERVICE_ID) << true;
}

void tst_Plugin::queryInterfaceRefuses()
{
    QFETCH(int, id);
    QFETCH(bool, nullSlot);

    IBasePlugin *plugin = pluginWithoutService();
    QVERIFY(plugin);
    int marker = 0;
    void *slot = &marker;
    QVERIFY(!plugin->QueryInterface(id, nullSlot ? nullptr : &slot));
    QCOMPARE(slot, static_cast<void *>(&marker));
    QCOMPARE(m_trace->lines(), QStringList{queryInterfaceLine()});
}

void tst_Plugin::onDestroyTearsDownAndQueryInterfaceRebuilds()
{
    IBasePlugin *plugin = basePlugin();
    QVERIFY(plugin);
    void *service = nullptr;
    QVERIFY(plugin->QueryInterface(NOTIFY_SERVICE_ID, &service));
    QTRY_COMPARE_WITH_TIMEOUT(m_trace->count(Trace::workerRunEntered()), 1, timeoutMs);

    m_trace->clear();
    plugin->OnDestroy();
    const QStringList teardown{
        Trace::workerClosing(),
        Trace::workerExited(),
        Trace::serviceDestroyed()};
    QCOMPARE(m_trace->lines(), teardown);

    m_trace->clear();
    plugin->OnDestroy();
    QVERIFY(m_trace->lines().isEmpty());

    // A new service with a new worker thread.
    void *rebuilt = nullptr;
    QVERIFY(plugin->QueryInterface(NOTIFY_SERVICE_ID, &rebuilt));
    QVERIFY(qobject_cast<INotifyService *>(static_cast<QObject *>(rebuilt)));
    QCOMPARE(m_trace->count(Trace::serviceConstructed()), 1);
    QCOMPARE(m_trace->count(Trace::workerConstructed()), 1);
    QTRY_COMPARE_WITH_TIMEOUT(m_trace->count(Trace::workerRunEntered()), 1, timeoutMs);
}

enum class Deletion { Delete, ParentDeleted, DeleteLater };
Q_DECLARE_METATYPE(Deletion)

// However the host ends the object that QueryInterface handed out, it ends
// as the destroy event ends it: worker joined, registry freed, singleton
// clear. The destroy event then finds nothing, and the next QueryInterface
// builds a new service.
void tst_Plugin::hostDeletingTheServiceTearsItDown_data()
{
    QTest::addColumn<Deletion>("deletion");
    QTest::newRow("delete") << Deletion::Delete;
    QTest::newRow("parent deleted") << Deletion::ParentDeleted;
    QTest::newRow("deleteLater") << Deletion::DeleteLater;
}

void tst_Plugin::hostDeletingTheServiceTearsItDown()
{
    QFETCH(Deletion, deletion);

    IBasePlugin *plugin = basePlugin();
    QVERIFY(plugin);
    void *handedOut = nullptr;
    QVERIFY(plugin->QueryInterface(NOTIFY_SERVICE_ID, &handedOut));
    QTRY_COMPARE_WITH_TIMEOUT(m_trace->count(Trace::workerRunEntered()), 1, timeoutMs);
    QPointer<QObject> service = static_cast<QObject *>(handedOut);

    m_trace->clear();
    switch (deletion) {
    case Deletion::Delete:
        delete service.data();
        break;
    case Deletion::ParentDeleted: {
        auto *parent = new QObject;
        service->setParent(parent);
        delete parent;
        break;
    }
    case Deletion::DeleteLater:
        service->deleteLater();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        break;
    }
    QVERIFY(service.isNull());
    const QStringList teardown{Trace::workerClosing(), Trace::workerExited(),
                               Trace::serviceDestroyed()};
    QCOMPARE(m_trace->lines(), teardown);

    m_trace->clear();
    plugin->OnDestroy();
    QCOMPARE(m_trace->lines(), QStringList());

    void *rebuilt = nullptr;
    QVERIFY(plugin->QueryInterface(NOTIFY_SERVICE_ID, &rebuilt));
    QVERIFY(qobject_cast<INotifyService *>(static_cast<QObject *>(rebuilt)));
    QCOMPARE(m_trace->count(Trace::serviceConstructed()), 1);
    QCOMPARE(m_trace->count(Trace::workerConstructed()), 1);
}

void tst_Plugin::deletingRootObjectKeepsTheService()
{
    IBasePlugin *plugin = basePlugin();
    QVERIFY(plugin);
    void *service = nullptr;
    QVERIFY(plugin->QueryInterface(NOTIFY_SERVICE_ID, &service));
    QTRY_COMPARE_WITH_TIMEOUT(m_trace->count(Trace::workerRunEntered()), 1, timeoutMs);

    QPointer<QObject> oldRoot = m_loader->instance();
    m_trace->clear();
    delete oldRoot.data();
    QVERIFY(oldRoot.isNull());
    QVERIFY(m_trace->linesContaining(Trace::ServicePath).isEmpty());
    QVERIFY(m_trace->linesContaining(Trace::WorkerPath).isEmpty());

    IBasePlugin *newPlugin = basePlugin();
    QVERIFY(newPlugin);
    QCOMPARE(m_trace->count(rootConstructorLine()), 1);
    QCOMPARE(m_trace->count(Trace::serviceConstructed()), 0);
    void *handedOut = nullptr;
    QVERIFY(newPlugin->QueryInterface(NOTIFY_SERVICE_ID, &handedOut));
    QCOMPARE(handedOut, service);
}

void tst_Plugin::fixedAnswers()
{
    IBasePlugin *plugin = pluginWithoutService();
    QVERIFY(plugin);

    plugin->BaseAction();
    QCOMPARE(plugin->BaseQuery(), 0);
    QCOMPARE(plugin->Init(), 0);
    QCOMPARE(plugin->GetPluginType(), 1);
    QVERIFY(plugin->GetCLSID().isNull());
    QCOMPARE(plugin->PluginQueryA(), 0);
    QCOMPARE(plugin->GetPluginName(), QStringLiteral("NotifyPlugin"));
    QCOMPARE(plugin->PluginQueryB(), 0);

    const QStringList expected{Trace::plugin(QStringLiteral("Init"), QStringLiteral("called")),
                               Trace::plugin(QStringLiteral("GetPluginType"), QStringLiteral("called")),
                               Trace::plugin(QStringLiteral("GetCLSID"), QStringLiteral("called"))};
    QCOMPARE(m_trace->lines(), expected);
}

void tst_Plugin::verificationData()
{
    const VerificationQuery query = verificationQuery();
    QVERIFY(query);
    const QString text = QString::fromLatin1(query());

    const QStringList lines = text.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.at(0), QStringLiteral("pattern=QT_PLUGIN_VERIFICATION_DATA"));
    QCOMPARE(lines.at(1), QStringLiteral("version=" QT_VERSION_STR));
#ifdef QT_NO_DEBUG
    QCOMPARE(lines.at(2), QStringLiteral("debug=false"));
    const QString mode = QStringLiteral("release");
#else
    QCOMPARE(lines.at(2), QStringLiteral("debug=true"));
    const QString mode = QStringLiteral("debug");
#endif

    // Processor, operating system, compiler with its major version, mode and
    // the configuration, as this machine and this compiler name them.
    const QStringList platform = targetPlatform();
    QCOMPARE(platform.size(), 2);
#if defined(__clang__)
    const QString compiler = QStringLiteral("clang-%1").arg(__clang_major__);
#elif defined(__GNUC__)
    const QString compiler = QStringLiteral("g++-%1").arg(__GNUC__);
#endif
    const QString key = (platform + QStringList{compiler, mode, QStringLiteral("full-config")})
                            .join(QLatin1Char(' '));
    QCOMPARE(lines.at(3), QStringLiteral("buildkey=") + key);
}

// What qtplugininfo and QPluginLoader::metaData() show of each plugin of
// the project, read from the file without loading it: a host can tell the
// service, or a second copy of it, before it makes a root object.
void tst_Plugin::metaData_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("provides");

    QTest::newRow("service") << QStringLiteral(NOTIFY_PLUGIN_FILE) << QStringLiteral("NotifyPlugin")
                             << QStringList{QStringLiteral("0x2011")};
    QTest::newRow("Logger") << QStringLiteral(LOGGER_PLUGIN_FILE) << QStringLiteral("Logger")
                            << QStringList();
    QTest::newRow("Vault") << QStringLiteral(VAULT_PLUGIN_FILE) << QStringLiteral("Vault")
                           << QStringList();
    QTest::newRow("Toolbar") << QStringLiteral(TOOLBAR_PLUGIN_FILE) << QStringLiteral("Toolbar")
                             << QStringList();
    QTest::newRow("test plugin") << QStringLiteral(ECHO_PLUGIN_FILE) << QStringLiteral("Echo")
                                 << QStringList();
    QTest::newRow("WordCount") << QStringLiteral(WORDCOUNT_PLUGIN_FILE) << QStringLiteral("WordCount")
                               << QStringList();
    QTest::newRow("agent") << QStringLiteral(AGENT_PLUGIN_FILE) << QStringLiteral("NotifyAgent")
                           << QStringList();
}

void tst_Plugin::metaData()
{
    QFETCH(QString, file);
    QFETCH(QString, name);
    QFETCH(QStringList, provides);

    const QJsonObject meta = QPluginLoader(file).metaData();
    QCOMPARE(meta.value(QLatin1String("IID")).toString(), QStringLiteral(IBasePlugin_iid));
    const QJsonObject own = meta.value(QLatin1String("MetaData")).toObject();
    QCOMPARE(own.value(QLatin1String("Name")).toString(), name);
    QCOMPARE(own.value(QLatin1String("Version")).toString(), QStringLiteral(NOTIFY_VERSION));
    QVERIFY(own.value(QLatin1String("Provides")).isArray());
    QCOMPARE(own.value(QLatin1String("Provides")).toVariant().toStringList(), provides);
}

QTEST_GUILESS_MAIN(tst_Plugin)
#include "tst_plugin.moc"
