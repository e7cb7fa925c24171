#ifndef IBASEPLUGIN_H
#define IBASEPLUGIN_H

#include <QtPlugin>
#include <QString>

#include "IBaseInterface.h"
#include "IDestroyEvent.h"

// The interface every plugin's root object implements for the host.
class IBasePlugin : public IBaseInterface, public IDestroyEvent
{
public:
    virtual ~IBasePlugin() {}

    virtual int Init() = 0;
    virtual int GetPluginType() = 0;
    virtual QString GetCLSID() = 0;
    virtual int PluginQueryA() = 0;
    virtual QString GetPluginName() = 0;
    virtual int PluginQueryB() = 0;
    // Hands out the object behind interface number id through out.
    virtual bool QueryInterface(int id, void **out) = 0;
};

#define IBasePlugin_iid "com.telvor.skyvanterlink.plugin.IBasePlugin"
Q_DECLARE_INTERFACE(IBasePlugin, IBasePlugin_iid)

#endif // IBASEPLUGIN_H
