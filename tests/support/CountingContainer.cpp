#include "CountingContainer.h"

namespace {

void throwIfAsked(const QString &throwIn, const char *operation)
{
    if (throwIn == QLatin1String(operation))
        throw ContainerError(operation);
}

} // namespace

bool CountingContainer::IsPluginExist(QString pluginName)
{
    if (recording)
        calls.append(QStringLiteral("IsPluginExist:") + pluginName);
    throwIfAsked(throwIn, "IsPluginExist");
    return claimEveryName || PluginContainer::IsPluginExist(pluginName);
}

QStringList CountingContainer::GetPluginNameList()
{
    if (recording)
        calls.append(QStringLiteral("GetPluginNameList"));
    throwIfAsked(throwIn, "GetPluginNameList");
    return PluginContainer::GetPluginNameList();
}

QObject *CountingContainer::GetPluginObject(QString pluginName, int which)
{
    // One pass over both: a name holding "%1" must not take the next value.
    if (recording)
        calls.append(QStringLiteral("GetPluginObject:%1:%2").arg(pluginName, QString::number(which)));
    throwIfAsked(throwIn, "GetPluginObject");
    return PluginContainer::GetPluginObject(pluginName, which);
}

void CountingContainer::resetCounts()
{
    // Keeps claimEveryName and throwIn as set.
    calls.clear();
}
