#include "BusSubscription.h"

#include <QDBusArgument>
#include <QDBusMetaType>

void BusSubscription::registerType()
{
    qDBusRegisterMetaType<BusSubscription>();
    qDBusRegisterMetaType<BusSubscriptionList>();
}

QDBusArgument &operator<<(QDBusArgument &argument, const BusSubscription &subscription)
{
    argument.beginStructure();
    argument << subscription.plugin << subscription.eventId;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, BusSubscription &subscription)
{
    argument.beginStructure();
    argument >> subscription.plugin >> subscription.eventId;
    argument.endStructure();
    return argument;
}
