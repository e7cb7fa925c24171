#ifndef DELIVERYMARKER_H
#define DELIVERYMARKER_H

#include <QObject>

#include "INotify.h"

namespace NotifyHost {
namespace Internal {

// The host's own receiver for the markers it posts through the service to
// learn that everything queued before them has been delivered.
class DeliveryMarker : public QObject, public INotify
{
    Q_OBJECT
    Q_INTERFACES(INotify)

public:
    static const char PluginName[];
    static constexpr int EventId = -0x2011;

    DeliveryMarker();

    // The next marker to look out for; clears arrived().
    void expect(int serial);
    bool hasArrived() const;

    // Everything else it is sent (broadcasts) is accepted and ignored.
    int OnNotify(int eventId, int param1, int param2) override;

signals:
    void arrived();

private:
    Q_DISABLE_COPY(DeliveryMarker)

    int m_expected = 0;
    bool m_arrived = false;
};

} // namespace Internal
} // namespace NotifyHost

#endif // DELIVERYMARKER_H
