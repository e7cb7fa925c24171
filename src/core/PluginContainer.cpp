#include "PluginContainer.h"

PluginContainer::PluginContainer() = default;

PluginContainer::~PluginContainer() = default;

bool PluginContainer::IsPluginExist(QString pluginName)
{
    return m_objects.contains(pluginName);
}

QStringList PluginContainer::GetPluginNameList()
{
    return m_names;
}

// Read in place: value() would copy the QPointer, two atomic operations on
// its reference count for every delivery.
QObject *PluginContainer::GetPluginObject(QString pluginName, int)
{
    const auto held = m_objects.constFind(pluginName);
    return held == m_objects.cend() ? nullptr : held->data();
}

bool PluginContainer::AddPlugin(const QString &pluginName, QObject *object)
{
    // Refusing a name already held keeps it single in m_names, so one removeOne is enough later.
    // An empty name that is not null is accepted.
    if (pluginName.isNull() || !object || m_objects.contains(pluginName))
        return false;
    m_names.append(pluginName);
    m_objects.insert(pluginName, object);
    return true;
}

bool PluginContainer::RemovePlugin(const QString &pluginName)
{
    if (!m_objects.remove(pluginName))
        return false;
    m_names.removeOne(pluginName);
    return true;
}
