#ifndef BUSSUBSCRIPTION_H
#define BUSSUBSCRIPTION_H

#include <QList>
#include <QMetaType>
#include <QString>

class QDBusArgument;

// One subscription as Subscriptions() answers it on the bus: (si).
struct BusSubscription
{
    QString plugin;
    int eventId = 0;

    // Once per process, before the bridge's object is registered.
    static void registerType();
};
using BusSubscriptionList = QList<BusSubscription>;

QDBusArgument &operator<<(QDBusArgument &argument, const BusSubscription &subscription);
const QDBusArgument &operator>>(const QDBusArgument &argument, BusSubscription &subscription);

Q_DECLARE_METATYPE(BusSubscription)
Q_DECLARE_METATYPE(BusSubscriptionList)

#endif // BUSSUBSCRIPTION_H
