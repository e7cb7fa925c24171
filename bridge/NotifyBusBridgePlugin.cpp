#include "NotifyBusBridgePlugin.h"

#include <QCoreApplication>

#include <dlfcn.h>

#include "BusFeed.h"
#include "BusLink.h"
#include "BusLog.h"
#include "BusNames.h"
#include "BusSettings.h"
#include "BusSubscription.h"
#include "TextEscape.h"

namespace {

const char kPluginName[] = "NotifyBusBridge";

// QtDBus keeps a thread and the types registered with it for the rest of
// the process, and a module that registered them must not go before them:
// once started, the bridge's module stays mapped, whatever the host unloads.
void keepModuleMapped()
{
    static const char anchor = 0;
    Dl_info info;
    if (::dladdr(&anchor, &info) != 0 && info.dli_fname)
        ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

QList<int> eventsFromEnvironment()
{
    const QString text = qEnvironmentVariable("NOTIFY_BUS_EXPORT");
    if (text.trimmed().isEmpty())
        return QList<int>();
    bool ok = false;
    const QList<int> events = BusSettings::parseEvents(text, &ok);
    if (!ok)
        qCWarning(notifyBus, "NOTIFY_BUS_EXPORT skipped: \"%s\" is not a list of event ids",
                  qUtf8Printable(TextEscape::echoedToken(text)));
    return events;
}

// A well-known name: a unique one is the bus's to give.
QString checkedBusName(const QString &name)
{
    if (name.isEmpty())
        return QString();
    if (name.startsWith(QLatin1Char(':')) || !BusNames::isValidBusName(name)) {
        qCWarning(notifyBus, "bus name skipped: \"%s\" is not a well-known bus name",
                  qUtf8Printable(TextEscape::echoedToken(name)));
        return QString();
    }
    return name;
}

} // namespace

NotifyBusBridgePlugin::NotifyBusBridgePlugin()
    : m_control(qEnvironmentVariableIntValue("NOTIFY_BUS_CONTROL") == 1)
    , m_busName(qEnvironmentVariable("NOTIFY_BUS_NAME"))
    , m_exportedEvents(eventsFromEnvironment())
    , m_imports(BusSettings::splitImports(qEnvironmentVariable("NOTIFY_BUS_IMPORT")))
{
    m_thread.setObjectName(QStringLiteral("NotifyBusBridge"));
    // In the thread itself, for each start.
    QObject::connect(&m_thread, &QThread::started, &m_thread, [this] { m_threadEnd.arm(); },
                     Qt::DirectConnection);
}

NotifyBusBridgePlugin::~NotifyBusBridgePlugin()
{
    stop();
}

void NotifyBusBridgePlugin::BaseAction()
{
}

int NotifyBusBridgePlugin::BaseQuery()
{
    return 0;
}

int NotifyBusBridgePlugin::Init()
{
    if (m_link)
        return 0;
    keepModuleMapped();
    BusSubscription::registerType();
    BusLink::Config config;
    config.identity.application = QCoreApplication::applicationName();
    config.identity.pid = QCoreApplication::applicationPid();
    config.identity.control = m_control;
    config.identity.exportedEvents = BusSettings::normalised(m_exportedEvents);
    config.extraName = checkedBusName(m_busName);
    config.imports = BusSettings::parseImports(m_imports);
    m_feed.reset(new BusFeed(GetPluginName(), config.identity.exportedEvents));
    m_link = new BusLink(config, m_feed.get());
    m_feed->setLink(m_link);
    m_link->moveToThread(&m_thread);
    m_thread.start();
    BusLink *link = m_link;
    QMetaObject::invokeMethod(link, [link] { link->start(); }, Qt::QueuedConnection);
    m_feed->attach(nullptr);
    return 0;
}

int NotifyBusBridgePlugin::GetPluginType()
{
    return 0;
}

QString NotifyBusBridgePlugin::GetCLSID()
{
    return QString();
}

int NotifyBusBridgePlugin::PluginQueryA()
{
    return 0;
}

// Characters of its own: the name outlives the module in the service's
// registry.
QString NotifyBusBridgePlugin::GetPluginName()
{
    return QString::fromLatin1(kPluginName);
}

int NotifyBusBridgePlugin::PluginQueryB()
{
    return 0;
}

bool NotifyBusBridgePlugin::QueryInterface(int, void **)
{
    return false;
}

void NotifyBusBridgePlugin::OnDestroy()
{
    stop();
}

int NotifyBusBridgePlugin::OnNotify(int eventId, int param1, int param2)
{
    if (m_feed)
        m_feed->heard(eventId, param1, param2);
    return 0;
}

// The service first, so that nothing more is handed to the bus thread; then
// the bus thread emits what it holds, leaves the bus and is joined.
void NotifyBusBridgePlugin::stop()
{
    if (m_feed)
        m_feed->detach();
    if (m_link) {
        BusLink *link = m_link;
        if (m_thread.isRunning())
            QMetaObject::invokeMethod(link, [link] { link->shutdown(); },
                                      Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
        // A host that exits next must find none of the thread's data unfreed.
        m_threadEnd.wait();
        delete m_link;
        m_link = nullptr;
    }
    m_feed.reset();
}
