#ifndef BUSOBJECT_H
#define BUSOBJECT_H

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>

#include "BusCall.h"
#include "BusSubscription.h"

class BusFeed;
class QDBusMessage;

// The object the bridge registers at /com/telvor/skyvanterlink/NotifyService,
// living in the bus thread. Each method checks what it can there (the host's
// permission, the plugin name, how many calls wait) and hands the call to the
// host's thread, which answers it; nothing here waits for the host. The
// properties are answered here, from what the host chose at Init().
class BusObject : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.telvor.skyvanterlink.NotifyService1")
    // What introspection shows: the interface alone, without the types'
    // C++ names that QtDBus would add.
    Q_CLASSINFO("D-Bus Introspection",
"  <interface name=\"com.telvor.skyvanterlink.NotifyService1\">\n"
"    <method name=\"Send\">\n"
"      <arg name=\"plugin\" type=\"s\" direction=\"in\"/>\n"
"      <arg name=\"eventId\" type=\"i\" direction=\"in\"/>\n"
"      <arg name=\"param1\" type=\"i\" direction=\"in\"/>\n"
"      <arg name=\"param2\" type=\"i\" direction=\"in\"/>\n"
"      <arg name=\"result\" type=\"i\" direction=\"out\"/>\n"
"    </method>\n"
"    <method name=\"Post\">\n"
"      <arg name=\"plugin\" type=\"s\" direction=\"in\"/>\n"
"      <arg name=\"eventId\" type=\"i\" direction=\"in\"/>\n"
"      <arg name=\"param1\" type=\"i\" direction=\"in\"/>\n"
"      <arg name=\"param2\" type=\"i\" direction=\"in\"/>\n"
"      <arg name=\"accepted\" type=\"b\" direction=\"out\"/>\n"
"    </method>\n"
"    <method name=\"Broadcast\">\n"
"      <arg name=\"eventId\" type=\"i\" direction=\"in\"/>\n"
"      <arg name=\"param1\" type=\"i\" direction=\"in\"/>\n"
"      <arg name=\"param2\" type=\"i\" direction=\"in\"/>\n"
"      <arg name=\"accepted\" type=\"b\" direction=\"out\"/>\n"
"    </method>\n"
"    <method name=\"Push\">\n"
"      <arg name=\"eventId\" type=\"i\" direction=\"in\"/>\n"
"      <arg name=\"param1\" type=\"i\" direction=\"in\"/>\n"
"      <arg name=\"param2\" type=\"i\" direction=\"in\"/>\n"
"      <arg name=\"accepted\" type=\"b\" direction=\"out\"/>\n"
"    </method>\n"
"    <method name=\"Subscribe\">\n"
"      <arg name=\"plugin\" type=\"s\" direction=\"in\"/>\n"
"      <arg name=\"eventId\" type=\"i\" direction=\"in\"/>\n"
"      <arg name=\"done\" type=\"b\" direction=\"out\"/>\n"
"    </method>\n"
"    <method name=\"UnSubscribe\">\n"
"      <arg name=\"plugin\" type=\"s\" direction=\"in\"/>\n"
"      <arg name=\"eventId\" type=\"i\" direction=\"in\"/>\n"
"      <arg name=\"done\" type=\"b\" direction=\"out\"/>\n"
"    </method>\n"
"    <method name=\"Plugins\">\n"
"      <arg name=\"names\" type=\"as\" direction=\"out\"/>\n"
"    </method>\n"
"    <method name=\"Subscriptions\">\n"
"      <arg name=\"subscriptions\" type=\"a(si)\" direction=\"out\"/>\n"
"    </method>\n"
"    <signal name=\"Pushed\">\n"
"      <arg name=\"eventId\" type=\"i\"/>\n"
"      <arg name=\"param1\" type=\"i\"/>\n"
"      <arg name=\"param2\" type=\"i\"/>\n"
"      <arg name=\"origin\" type=\"s\"/>\n"
"    </signal>\n"
"    <property name=\"Application\" type=\"s\" access=\"read\"/>\n"
"    <property name=\"Pid\" type=\"x\" access=\"read\"/>\n"
"    <property name=\"Control\" type=\"b\" access=\"read\"/>\n"
"    <property name=\"ExportedEvents\" type=\"ai\" access=\"read\"/>\n"
"  </interface>\n")
    Q_PROPERTY(QString Application READ application)
    Q_PROPERTY(qint64 Pid READ pid)
    Q_PROPERTY(bool Control READ control)
    Q_PROPERTY(QList<int> ExportedEvents READ exportedEvents)

public:
    // What the properties answer, fixed at Init().
    struct Identity
    {
        QString application;
        qint64 pid = 0;
        bool control = false;
        QList<int> exportedEvents;
    };

    // feed lives in the host's thread and outlives this object.
    BusObject(const Identity &identity, BusFeed *feed);

    static QString interfaceName();

    // The connection the calls come in on and are answered on.
    void setConnection(const QDBusConnection &connection);

    QString application() const { return m_identity.application; }
    qint64 pid() const { return m_identity.pid; }
    bool control() const { return m_identity.control; }
    QList<int> exportedEvents() const { return m_identity.exportedEvents; }

public slots:
    // The return values are never used: each call is answered later, from
    // the host's thread.
    int Send(const QString &plugin, int eventId, int param1, int param2, const QDBusMessage &message);
    bool Post(const QString &plugin, int eventId, int param1, int param2, const QDBusMessage &message);
    bool Broadcast(int eventId, int param1, int param2, const QDBusMessage &message);
    bool Push(int eventId, int param1, int param2, const QDBusMessage &message);
    bool Subscribe(const QString &plugin, int eventId, const QDBusMessage &message);
    bool UnSubscribe(const QString &plugin, int eventId, const QDBusMessage &message);
    QStringList Plugins(const QDBusMessage &message);
    BusSubscriptionList Subscriptions(const QDBusMessage &message);

private:
    Q_DISABLE_COPY(BusObject)

    void take(BusCall::Operation operation, const QString &plugin, int eventId, int param1,
              int param2, const QDBusMessage &message);

    const Identity m_identity;
    BusFeed *const m_feed;
    QDBusConnection m_connection = QDBusConnection(QString());
};

#endif // BUSOBJECT_H
