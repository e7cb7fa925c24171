#include "TrafficJson.h"

#include "JsonLine.h"
#include "TrafficLine.h"

QString TrafficJson::format(const NotifyTrafficEvent &event)
{
    JsonLine json;
    json.add("type", QStringLiteral("traffic"))
        .add("kind", TrafficLine::kindName(event.kind))
        .add("outcome", TrafficLine::outcomeName(event.outcome));
    if (event.pluginName.isNull())
        json.addNull("plugin");
    else
        json.add("plugin", event.pluginName);
    json.add("event", event.eventId).add("p1", event.param1).add("p2", event.param2).add("result", event.result);
    if (event.queuedUs < 0)
        json.addNull("queued_us");
    else
        json.add("queued_us", event.queuedUs);
    if (event.reason.isEmpty())
        json.addNull("reason");
    else
        json.add("reason", event.reason);
    // Only a slow call has these: every other event keeps the shape it had.
    if (event.kind == NotifyTrafficEvent::Slow) {
        json.add("delivery", TrafficLine::deliveryName(event.delivery))
            .add("elapsed_ms", event.elapsedMs);
    }
    json.add("time", event.timeMs);
    return json.text();
}
