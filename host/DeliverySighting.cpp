#include "DeliverySighting.h"

#include "INotifyInspector.h"

namespace NotifyHost {

DeliverySighting::DeliverySighting(QObject *service, const QString &pluginName, int eventId)
    : m_pluginName(pluginName)
    , m_eventId(eventId)
{
    if (auto *inspector = qobject_cast<INotifyInspector *>(service)) {
        m_service = service;
        inspector->AddTrafficObserver(this);
    }
}

DeliverySighting::~DeliverySighting()
{
    if (auto *inspector = qobject_cast<INotifyInspector *>(m_service.data()))
        inspector->RemoveTrafficObserver(this);
}

void DeliverySighting::OnTraffic(const NotifyTrafficEvent &event)
{
    switch (event.kind) {
    case NotifyTrafficEvent::Send:
    case NotifyTrafficEvent::DeliverPost:
    case NotifyTrafficEvent::DeliverBroadcast:
    case NotifyTrafficEvent::DeliverPush:
        break;
    default:
        return;
    }
    if (event.outcome != NotifyTrafficEvent::Refused && event.eventId == m_eventId
        && event.pluginName == m_pluginName)
        m_seen = true;
}

} // namespace NotifyHost
