#ifndef NOTIFYHOST_SCENARIOCOMMAND_H
#define NOTIFYHOST_SCENARIOCOMMAND_H

#include <QString>

#include "TrafficKind.h"

namespace NotifyHost {

// One parsed line of a scenario. Fields a command does not take stay at
// their defaults. threadpost THREADS COUNT NAME EVENT keeps THREADS in
// param1 and COUNT in param2; waitfor NAME EVENT [MS] keeps MS in param1.
struct ScenarioCommand
{
    enum Kind { Subscribe, UnSubscribe, Send, Post, Broadcast, Push, Wait, Stop, Destroy, Plugins,
                Subscriptions, Pending, Stats, ThreadPost, WaitFor };

    Kind kind = Wait;
    // Null when a command whose name is optional is given none.
    QString pluginName;
    int eventId = 0;
    int param1 = 0;
    int param2 = 0;
    // The command as the host echoes it: its words, single-spaced, names
    // quoted where needed.
    QString text;
    int line = 0;

    // The service operation a command makes, whose kind says what it takes;
    // null for the host's own commands.
    static const TrafficKind *operation(Kind kind)
    {
        switch (kind) {
        case Subscribe:
            return TrafficKind::find(NotifyTrafficEvent::Subscribe);
        case UnSubscribe:
            return TrafficKind::find(NotifyTrafficEvent::UnSubscribe);
        case Send:
            return TrafficKind::find(NotifyTrafficEvent::Send);
        case Post:
            return TrafficKind::find(NotifyTrafficEvent::Post);
        case Broadcast:
            return TrafficKind::find(NotifyTrafficEvent::Broadcast);
        case Push:
            return TrafficKind::find(NotifyTrafficEvent::Push);
        case Stop:
            return TrafficKind::find(NotifyTrafficEvent::Stop);
        case Destroy:
            return TrafficKind::find(NotifyTrafficEvent::Destroy);
        case Wait:
        case Plugins:
        case Subscriptions:
        case Pending:
        case Stats:
        case ThreadPost:
        case WaitFor:
            break;
        }
        return nullptr;
    }
};

} // namespace NotifyHost

#endif // NOTIFYHOST_SCENARIOCOMMAND_H
