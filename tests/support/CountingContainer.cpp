#include "CountingContainer.h"

bool CountingContainer::IsPluginExist(QString pluginName)
{
    calls.append(QStringLiteral("IsPluginExist:") + pluginName);
    return claimEveryName || PluginContainer::IsPluginExist(pluginName);
}

QStringList CountingContainer::GetPluginNameList()
{
    calls.append(QStringLiteral("GetPluginNameList"));
    return PluginContainer::GetPluginNameList();
}

QObject *CountingContainer::GetPluginObject(QString pluginName, int which)
{
    calls.append(QStringLiteral("GetPluginObject:%1:%2").arg(pluginName).arg(which));
    return PluginContainer::GetPluginObject(pluginName, which);
}

void CountingContainer::resetCounts()
{
    calls.clear();
}
