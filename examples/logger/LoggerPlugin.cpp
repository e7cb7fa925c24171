#include "LoggerPlugin.h"

#include "INotifyService.h"

LoggerPlugin::LoggerPlugin()
    : ExamplePlugin(QStringLiteral("Logger"))
{
}

int LoggerPlugin::Init()
{
    INotifyService *service = notifyService();
    if (!service || !service->Subscribe(GetPluginName(), SubscribedEvent)) {
        report(QStringLiteral("no notification service, no subscription"));
        return 1;
    }
    report(QStringLiteral("Init: subscribed to event %1").arg(SubscribedEvent));
    return 0;
}

// Called by the service in the host's main thread, for a send, and later, from
// the event loop, for a post, a broadcast or a push.
int LoggerPlugin::OnNotify(int eventId, int param1, int param2)
{
    report(QStringLiteral("got %1 (%2, %3)").arg(eventId).arg(param1).arg(param2));
    return 0;
}
