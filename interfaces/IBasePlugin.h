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

    // Called once every plugin is registered (the first moment the service
    // can be found): 0 means ready; anything else is the plugin's failure
    // code, for the host to report.
    virtual int Init() = 0;
    // The plugin's kind as a number of the host's: 0 for a plain plugin; the
    // service's plugin returns 1.
    virtual int GetPluginType() = 0;
    // A class id for hosts that look plugins up by one: a null QString when
    // there is none, as for the service's plugin.
    virtual QString GetCLSID() = 0;
    // Reserved by the host: return 0.
    virtual int PluginQueryA() = 0;
    // The name the host registers the plugin under and the service delivers
    // to: unique among the host's plugins, and the same on every call.
    virtual QString GetPluginName() = 0;
    // Reserved by the host: return 0.
    virtual int PluginQueryB() = 0;
    // Writes the object behind interface number id to *out and returns true;
    // for any other id returns false and leaves *out alone. The service's
    // plugin hands out the service's QObject for NOTIFY_SERVICE_ID only.
    virtual bool QueryInterface(int id, void **out) = 0;
};

#define IBasePlugin_iid "com.telvor.skyvanterlink.plugin.IBasePlugin"
Q_DECLARE_INTERFACE(IBasePlugin, IBasePlugin_iid)

#endif // IBASEPLUGIN_H
