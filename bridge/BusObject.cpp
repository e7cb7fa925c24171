#include "BusObject.h"

#include <QDBusMessage>
#include <QMetaClassInfo>

#include "BusFeed.h"
#include "BusNames.h"

BusObject::BusObject(const Identity &identity, BusFeed *feed)
    : m_identity(identity)
    , m_feed(feed)
{
}

QString BusObject::interfaceName()
{
    const QMetaObject &meta = staticMetaObject;
    return QString::fromLatin1(meta.classInfo(meta.indexOfClassInfo("D-Bus Interface")).value());
}

void BusObject::setConnection(const QDBusConnection &connection)
{
    m_connection = connection;
}

int BusObject::Send(const QString &plugin, int eventId, int param1, int param2,
                    const QDBusMessage &message)
{
    take(BusCall::Send, plugin, eventId, param1, param2, message);
    return 0;
}

bool BusObject::Post(const QString &plugin, int eventId, int param1, int param2,
                     const QDBusMessage &message)
{
    take(BusCall::Post, plugin, eventId, param1, param2, message);
    return false;
}

bool BusObject::Broadcast(int eventId, int param1, int param2, const QDBusMessage &message)
{
    take(BusCall::Broadcast, QString(), eventId, param1, param2, message);
    return false;
}

bool BusObject::Push(int eventId, int param1, int param2, const QDBusMessage &message)
{
    take(BusCall::Push, QString(), eventId, param1, param2, message);
    return false;
}

bool BusObject::Subscribe(const QString &plugin, int eventId, const QDBusMessage &message)
{
    take(BusCall::Subscribe, plugin, eventId, 0, 0, message);
    return false;
}

bool BusObject::UnSubscribe(const QString &plugin, int eventId, const QDBusMessage &message)
{
    take(BusCall::UnSubscribe, plugin, eventId, 0, 0, message);
    return false;
}

QStringList BusObject::Plugins(const QDBusMessage &message)
{
    take(BusCall::Plugins, QString(), 0, 0, 0, message);
    return QStringList();
}

BusSubscriptionList BusObject::Subscriptions(const QDBusMessage &message)
{
    take(BusCall::Subscriptions, QString(), 0, 0, 0, message);
    return BusSubscriptionList();
}

void BusObject::take(BusCall::Operation operation, const QString &plugin, int eventId, int param1,
                     int param2, const QDBusMessage &message)
{
    BusCall call;
    call.operation = operation;
    call.pluginName = plugin;
    call.eventId = eventId;
    call.param1 = param1;
    call.param2 = param2;
    call.message = message;
    call.connection = m_connection;
    if (call.changes() && !m_identity.control) {
        call.fail(BusNames::ReadOnly,
                  QStringLiteral("read-only: the host does not allow calls that deliver or subscribe"));
        return;
    }
    QString why;
    if (call.needsPlugin() && !BusCall::acceptableName(plugin, &why)) {
        call.fail(BusNames::InvalidName, why);
        return;
    }
    // Answered from the host's thread once it runs it; until then the
    // client waits, and nothing else does.
    message.setDelayedReply(true);
    if (!m_feed->take(call)) {
        call.fail(BusNames::Busy, QStringLiteral("busy: %1 calls wait for the host already")
                                      .arg(BusFeed::MaxWaitingCalls));
    }
}
