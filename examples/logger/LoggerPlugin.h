#ifndef LOGGERPLUGIN_H
#define LOGGERPLUGIN_H

#include "ExamplePlugin.h"
#include "INotify.h"

// A receiver that reports every notification it gets and accepts them all.
// It subscribes itself to one event id when the host initialises it.
class LoggerPlugin : public ExamplePlugin, public INotify
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID IBasePlugin_iid FILE "LoggerPlugin.json")
    // Both interfaces on the root object: the host casts it to IBasePlugin,
    // the service casts it to INotify.
    Q_INTERFACES(IBasePlugin INotify)

public:
    // Pushes of this event id reach the logger without anyone naming it.
    static constexpr int SubscribedEvent = 7;

    LoggerPlugin();

    int Init() override;
    int OnNotify(int eventId, int param1, int param2) override;
};

#endif // LOGGERPLUGIN_H
