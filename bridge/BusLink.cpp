#include "BusLink.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMutexLocker>
#include <QTimer>

#include "BusFeed.h"
#include "BusImport.h"
#include "BusLog.h"
#include "BusNames.h"
#include "TextEscape.h"

namespace {

// The bus's own answers to RequestName.
const uint kDoNotQueue = 4;
const uint kPrimaryOwner = 1;
const uint kAlreadyOwner = 4;

// Pushed is sent as a message of its own, not relayed from a Qt signal.
const QDBusConnection::RegisterOptions kExports = QDBusConnection::ExportAllSlots
    | QDBusConnection::ExportAllProperties;

} // namespace

BusLink::BusLink(const Config &config, BusFeed *feed)
    : m_config(config)
    , m_feed(feed)
    , m_origin(BusNames::processName(config.identity.pid))
    , m_connectionName(QStringLiteral("NotifyBusBridge-%1").arg(quintptr(this), 0, 16))
{
    m_object = new BusObject(config.identity, feed);
    m_object->setParent(this);
    QStringList ownNames{m_origin};
    if (!config.extraName.isEmpty())
        ownNames.append(config.extraName);
    for (const BusImportEntry &entry : config.imports)
        m_imports.append(new BusImport(entry, ownNames, this));
    m_retry = new QTimer(this);
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, &BusLink::tryConnect);
    m_watch = new QTimer(this);
    m_watch->setInterval(WatchMs);
    connect(m_watch, &QTimer::timeout, this, &BusLink::watch);
}

BusLink::~BusLink() = default;

void BusLink::publish(int eventId, int param1, int param2)
{
    bool firstLoss = false;
    {
        QMutexLocker lock(&m_mutex);
        if (m_outgoing.size() >= MaxWaitingSignals) {
            firstLoss = m_signalsLost++ == 0;
        } else {
            m_outgoing.append(BusRecord{eventId, param1, param2, QString()});
            if (m_outgoingWake)
                return;
            m_outgoingWake = true;
        }
    }
    if (firstLoss) {
        qCWarning(notifyBus, "more than %d pushes wait for the bus: dropping them (the count "
                             "follows when the bridge stops)", MaxWaitingSignals);
        return;
    }
    // One wake per batch, not per push.
    QMetaObject::invokeMethod(this, [this] { drain(); }, Qt::QueuedConnection);
}

void BusLink::drain()
{
    QVector<BusRecord> batch;
    {
        QMutexLocker lock(&m_mutex);
        batch.swap(m_outgoing);
        m_outgoingWake = false;
    }
    if (batch.isEmpty())
        return;
    if (!m_connected || !m_object) {
        dropOnBus();
        QMutexLocker lock(&m_mutex);
        m_signalsLost += batch.size();
        return;
    }
    QDBusConnection connection(m_connectionName);
    const QString path = QLatin1String(BusNames::ObjectPath);
    const QString interface = BusObject::interfaceName();
    const QString member = QStringLiteral("Pushed");
    for (const BusRecord &record : qAsConst(batch)) {
        QDBusMessage signal = QDBusMessage::createSignal(path, interface, member);
        signal << record.eventId << record.param1 << record.param2 << m_origin;
        connection.send(signal);
    }
}

void BusLink::dropOnBus()
{
    bool first = false;
    {
        QMutexLocker lock(&m_mutex);
        first = m_signalsLost == 0;
    }
    if (first)
        qCWarning(notifyBus, "dropping pushes while the bus is away (the count follows when the "
                             "bridge stops)");
}

void BusLink::receive(const BusRecord &record)
{
    bool firstLoss = false;
    {
        QMutexLocker lock(&m_mutex);
        if (m_inbound.size() >= MaxWaitingImports) {
            firstLoss = m_importsLost++ == 0;
        } else {
            m_inbound.append(record);
            if (m_inboundWake)
                return;
            m_inboundWake = true;
        }
    }
    if (firstLoss) {
        qCWarning(notifyBus, "more than %d imported pushes wait for the host: dropping them (the "
                             "count follows when the bridge stops)", MaxWaitingImports);
        return;
    }
    BusFeed *feed = m_feed;
    QMetaObject::invokeMethod(feed, [feed] { feed->takeImports(); }, Qt::QueuedConnection);
}

QVector<BusRecord> BusLink::takeInbound()
{
    QVector<BusRecord> batch;
    QMutexLocker lock(&m_mutex);
    batch.swap(m_inbound);
    m_inboundWake = false;
    return batch;
}

void BusLink::start()
{
    tryConnect();
}

void BusLink::tryConnect()
{
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty()) {
        problem(QStringLiteral("no session bus: DBUS_SESSION_BUS_ADDRESS is not set"));
        return;
    }
    // Blocks this thread while it says hello to the bus; the host's goes on.
    const QDBusConnection connection = QDBusConnection::connectToBus(address, m_connectionName);
    if (!connection.isConnected()) {
        const QString why = connection.lastError().message();
        QDBusConnection::disconnectFromBus(m_connectionName);
        problem(QStringLiteral("cannot reach the session bus at %1: %2; trying again")
                    .arg(TextEscape::echoed(address), TextEscape::echoed(why)));
        retryLater();
        return;
    }
    if (!setUp())
        return;
    m_connected = true;
    m_retryMs = FirstRetryMs;
    if (m_problemReported)
        qCInfo(notifyBus, "reached the session bus again");
    m_problemReported = false;
    m_watch->start();
}

bool BusLink::setUp()
{
    QDBusConnection connection(m_connectionName);
    m_object->setConnection(connection);
    if (!connection.registerObject(QLatin1String(BusNames::ObjectPath), m_object, kExports)) {
        problem(QStringLiteral("cannot register %1 on the session bus")
                    .arg(QLatin1String(BusNames::ObjectPath)));
        QDBusConnection::disconnectFromBus(m_connectionName);
        retryLater();
        return false;
    }
    requestName(m_origin);
    if (!m_config.extraName.isEmpty())
        requestName(m_config.extraName);
    const QString interface = BusObject::interfaceName();
    for (BusImport *import : qAsConst(m_imports)) {
        connection.connect(import->entry().busName, QLatin1String(BusNames::ObjectPath), interface,
                           QStringLiteral("Pushed"), QStringLiteral("iiis"), import,
                           SLOT(onPushed(int,int,int,QString)));
    }
    qCDebug(notifyBus, "on the session bus as %s", qUtf8Printable(connection.baseService()));
    return true;
}

// Asked without waiting for the answer: the bus answers when it can.
void BusLink::requestName(const QString &name)
{
    QDBusMessage request = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"));
    request << name << kDoNotQueue;
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection(m_connectionName).asyncCall(request),
                                                this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, name, watcher] { nameAnswered(name, watcher); });
}

void BusLink::nameAnswered(const QString &name, QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    const QDBusPendingReply<uint> reply = *watcher;
    const bool held = !reply.isError()
        && (reply.value() == kPrimaryOwner || reply.value() == kAlreadyOwner);
    if (held || m_namesReported.contains(name) || !m_connected)
        return;
    m_namesReported.append(name);
    if (reply.isError()) {
        qCWarning(notifyBus, "cannot have the bus name %s: %s", qUtf8Printable(name),
                  qUtf8Printable(TextEscape::echoed(reply.error().message())));
    } else {
        qCWarning(notifyBus, "cannot have the bus name %s: another connection holds it",
                  qUtf8Printable(name));
    }
}

void BusLink::watch()
{
    if (QDBusConnection(m_connectionName).isConnected())
        return;
    m_connected = false;
    m_watch->stop();
    QDBusConnection::disconnectFromBus(m_connectionName);
    problem(QStringLiteral("the session bus went away; trying again"));
    retryLater();
}

void BusLink::retryLater()
{
    m_retry->start(m_retryMs);
    m_retryMs = qMin(2 * m_retryMs, int(LastRetryMs));
}

// Once until the bus is reached again.
void BusLink::problem(const QString &text)
{
    if (m_problemReported)
        return;
    m_problemReported = true;
    qCWarning(notifyBus, "%s", qUtf8Printable(text));
}

void BusLink::shutdown()
{
    // What the host pushed up to its destroy event is emitted first.
    drain();
    m_watch->stop();
    m_retry->stop();
    if (m_connected)
        QDBusConnection(m_connectionName).unregisterObject(QLatin1String(BusNames::ObjectPath));
    // In this thread, where QtDBus calls it, and before the connection goes:
    // QtDBus's own thread frees the connection's private part, which still
    // watches the object's destruction, and must not do so while it is
    // being destroyed here.
    delete m_object;
    m_object = nullptr;
    QDBusConnection::disconnectFromBus(m_connectionName);
    m_connected = false;
    QMutexLocker lock(&m_mutex);
    if (m_signalsLost > 0)
        qCWarning(notifyBus, "lost %lld pushes that were to be emitted", m_signalsLost);
    if (m_importsLost > 0)
        qCWarning(notifyBus, "lost %lld imported pushes", m_importsLost);
    m_signalsLost = 0;
    m_importsLost = 0;
}
