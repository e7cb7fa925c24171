#include "TrafficKind.h"

#include <algorithm>
#include <iterator>

namespace {

const TrafficKind kKinds[] = {
    {NotifyTrafficEvent::Subscribe, "subscribe", true, 1, false},
    {NotifyTrafficEvent::UnSubscribe, "unsubscribe", true, 1, false},
    {NotifyTrafficEvent::Send, "send", true, 3, false},
    {NotifyTrafficEvent::Post, "post", true, 3, false},
    {NotifyTrafficEvent::Broadcast, "broadcast", false, 3, false},
    {NotifyTrafficEvent::Push, "push", false, 3, false},
    {NotifyTrafficEvent::Stop, "stop", false, 0, false},
    {NotifyTrafficEvent::Destroy, "destroy", false, 0, false},
    {NotifyTrafficEvent::DeliverPost, "deliver-post", true, 3, true},
    {NotifyTrafficEvent::DeliverBroadcast, "deliver-broadcast", true, 3, true},
    {NotifyTrafficEvent::DeliverPush, "deliver-push", true, 3, true},
    // Reports a receiver's call that ran long; the call is not delivered again.
    {NotifyTrafficEvent::Slow, "slow", true, 1, false},
    // The receiver whose call tripped the loop check, and its event.
    {NotifyTrafficEvent::Loop, "loop", true, 1, false},
};

} // namespace

int TrafficKind::count()
{
    return int(std::size(kKinds));
}

const TrafficKind *TrafficKind::find(NotifyTrafficEvent::Kind kind)
{
    const auto found = std::find_if(std::begin(kKinds), std::end(kKinds),
                                    [kind](const TrafficKind &k) { return k.kind == kind; });
    return found == std::end(kKinds) ? nullptr : found;
}

const TrafficKind *TrafficKind::find(const QString &name)
{
    const auto found = std::find_if(std::begin(kKinds), std::end(kKinds),
                                    [&name](const TrafficKind &k) { return name == QLatin1String(k.name); });
    return found == std::end(kKinds) ? nullptr : found;
}
