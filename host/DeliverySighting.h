#ifndef NOTIFYHOST_DELIVERYSIGHTING_H
#define NOTIFYHOST_DELIVERYSIGHTING_H

#include <QPointer>
#include <QString>

#include "NotifyTraffic.h"

namespace NotifyHost {

// Watches a service's traffic, from its making until it goes, for one
// receiver being delivered one event by any kind of delivery (a send, or a
// queued record of any queue, whoever queued it). A delivery the service
// refused before reaching the receiver does not count; one that threw does.
class DeliverySighting : public INotifyTrafficObserver
{
public:
    // service answers INotifyInspector, or nothing is watched.
    DeliverySighting(QObject *service, const QString &pluginName, int eventId);
    ~DeliverySighting() override;

    bool isWatching() const { return !m_service.isNull(); }
    bool seen() const { return m_seen; }

    void OnTraffic(const NotifyTrafficEvent &event) override;

private:
    Q_DISABLE_COPY(DeliverySighting)

    // A destroyed service took its observers with it.
    QPointer<QObject> m_service;
    const QString m_pluginName;
    const int m_eventId;
    bool m_seen = false;
};

} // namespace NotifyHost

#endif // NOTIFYHOST_DELIVERYSIGHTING_H
