#ifndef PLUGINCONTAINER_H
#define PLUGINCONTAINER_H

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "CoreGlobal.h"

// The host's registry of loaded plugins, by plugin name. Every operation is
// virtual so that a host (or a test) can supply its own.
class CORE_EXPORT PluginContainer
{
public:
    PluginContainer();
    virtual ~PluginContainer();

    virtual bool IsPluginExist(QString pluginName);
    // Names in the order they were added.
    virtual QStringList GetPluginNameList();
    // The plugin's root object, or null once that object has been destroyed;
    // the second argument is reserved: pass 0.
    virtual QObject *GetPluginObject(QString pluginName, int);

    // Refuses a null name, a null object and a name already held.
    virtual bool AddPlugin(const QString &pluginName, QObject *object);
    virtual bool RemovePlugin(const QString &pluginName);

private:
    Q_DISABLE_COPY(PluginContainer)

    QStringList m_names;
    QHash<QString, QPointer<QObject>> m_objects;
};

#endif // PLUGINCONTAINER_H
