#include "ExamplePlugin.h"

#include <QDebug>
#include <QStringList>

#include "INotifyService.h"
#include "PluginContainer.h"
#include "Startup.h"

ExamplePlugin::ExamplePlugin(const QString &pluginName)
    : QObject(nullptr)
    , m_pluginName(pluginName)
{
}

ExamplePlugin::~ExamplePlugin() = default;

QString ExamplePlugin::GetPluginName()
{
    return m_pluginName;
}

int ExamplePlugin::Init()
{
    return 0;
}

int ExamplePlugin::GetPluginType()
{
    return 0;
}

QString ExamplePlugin::GetCLSID()
{
    return QString();
}

int ExamplePlugin::PluginQueryA()
{
    return 0;
}

int ExamplePlugin::PluginQueryB()
{
    return 0;
}

bool ExamplePlugin::QueryInterface(int, void **)
{
    return false;
}

void ExamplePlugin::BaseAction()
{
}

int ExamplePlugin::BaseQuery()
{
    return 0;
}

void ExamplePlugin::OnDestroy()
{
}

// The service belongs to whichever plugin hands out NOTIFY_SERVICE_ID; the
// host's container knows every plugin, so ask each in turn. This needs
// nothing from the host beyond its core library.
INotifyService *ExamplePlugin::notifyService()
{
    return qobject_cast<INotifyService *>(notifyServiceObject());
}

QObject *ExamplePlugin::notifyServiceObject()
{
    PluginContainer *container = Startup::GetPluginContainer();
    if (!container)
        return nullptr;
    const QStringList names = container->GetPluginNameList();
    for (const QString &name : names) {
        auto *plugin = qobject_cast<IBasePlugin *>(container->GetPluginObject(name, 0));
        void *service = nullptr;
        if (plugin && plugin->QueryInterface(NOTIFY_SERVICE_ID, &service))
            return static_cast<QObject *>(service);
    }
    return nullptr;
}

void ExamplePlugin::report(const QString &text) const
{
    // The name is data, never part of a format string.
    qInfo().noquote() << QLatin1Char('[') + m_pluginName + QLatin1String("] ") + text;
}
