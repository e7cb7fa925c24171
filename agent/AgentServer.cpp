#include "AgentServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLocalSocket>
#include <QMutexLocker>
#include <QTimer>

#include "AgentClient.h"
#include "AgentEndpoint.h"
#include "AgentFeed.h"
#include "AgentListener.h"
#include "AgentLog.h"
#include "JsonLine.h"
#include "TrafficJson.h"

namespace {

QByteArray utf8Line(const QString &line)
{
    return line.toUtf8() + '\n';
}

// How often the stop looks at how far the clients have got.
const int kStopTickMs = 5;

} // namespace

AgentServer::AgentServer(AgentFeed *feed, bool control)
    : m_feed(feed)
    , m_control(control)
{
}

AgentServer::~AgentServer() = default;

void AgentServer::publish(const NotifyTrafficEvent &event)
{
    // With nobody attached the host pays one load per event.
    if (m_clientCount.loadRelaxed() == 0)
        return;
    enqueue(Pending{event, QString()});
}

void AgentServer::publishLine(const QString &line)
{
    enqueue(Pending{NotifyTrafficEvent(), line});
}

void AgentServer::setHello(const QString &line)
{
    QMutexLocker lock(&m_mutex);
    m_hello = line;
}

void AgentServer::enqueue(Pending &&item)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_pending.size() >= MaxPending) {
            ++m_overflow;
            return;
        }
        m_pending.append(std::move(item));
        if (m_wakePosted)
            return;
        m_wakePosted = true;
    }
    // One wake per batch, not per event.
    QMetaObject::invokeMethod(this, [this] { drain(); }, Qt::QueuedConnection);
}

void AgentServer::drain()
{
    QVector<Pending> batch;
    qint64 overflow = 0;
    {
        QMutexLocker lock(&m_mutex);
        batch.swap(m_pending);
        overflow = m_overflow;
        m_overflow = 0;
        m_wakePosted = false;
    }
    for (const Pending &item : qAsConst(batch)) {
        // Clients that lose lines only count them: nothing to format.
        if (!anyTakesLines()) {
            ++overflow;
            continue;
        }
        broadcastLine(utf8Line(item.line.isNull() ? TrafficJson::format(item.event) : item.line));
    }
    if (overflow > 0) {
        for (AgentClient *client : qAsConst(m_clients))
            client->lose(overflow);
    }
}

void AgentServer::broadcastLine(const QByteArray &line)
{
    for (AgentClient *client : qAsConst(m_clients))
        client->send(line);
}

bool AgentServer::listen(QString *error)
{
    if (!AgentEndpoint::prepareFolder(error))
        return false;
    const qint64 pid = QCoreApplication::applicationPid();
    m_name = AgentEndpoint::serverName(pid);
    m_listener = new AgentListener(this);
    if (!m_listener->listen(m_name, error))
        return false;
#ifdef Q_OS_WIN
    m_marker = QDir(AgentEndpoint::folder()).filePath(QString::number(pid));
    QFile marker(m_marker);
    if (!marker.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(m_marker, marker.errorString());
        return false;
    }
#endif
    connect(m_listener, &AgentListener::accepted, this, &AgentServer::accept);
    qCDebug(notifyAgent, "listening at %s", qUtf8Printable(m_listener->fullName()));
    return true;
}

// What the host did up to its destroy event reaches the clients first. Then
// each client is handed what it was sent for as long as it takes it, all of
// them together within ShutdownWaitMs; one that takes nothing for
// AgentClient::StallMs is given up on at once.
void AgentServer::shutdown()
{
    drain();
    if (m_listener) {
        m_listener->close();
        delete m_listener;
        m_listener = nullptr;
    }
    QList<AgentClient *> clients = m_clients;
    m_clients.clear();
    m_clientCount.storeRelaxed(0);
    m_waiting.clear();
    m_snapshotWanted.storeRelease(0);
    for (AgentClient *client : qAsConst(clients)) {
        disconnect(client, nullptr, this, nullptr);
        client->beginStop();
    }
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(kStopTickMs);
    const auto step = [&] {
        const qint64 now = elapsed.elapsed();
        const bool outOfTime = now >= ShutdownWaitMs;
        for (auto it = clients.begin(); it != clients.end();) {
            if ((*it)->stopStep(now, outOfTime)) {
                delete *it;
                it = clients.erase(it);
            } else {
                ++it;
            }
        }
        if (clients.isEmpty())
            loop.quit();
    };
    connect(&tick, &QTimer::timeout, &loop, step);
    step();
    if (!clients.isEmpty()) {
        tick.start();
        loop.exec();
    }
    // Clients refused for their number, on their way out.
    qDeleteAll(findChildren<QLocalSocket *>(QString(), Qt::FindDirectChildrenOnly));
    if (!m_marker.isEmpty())
        QFile::remove(m_marker);
}

void AgentServer::accept(QLocalSocket *socket)
{
    if (!AgentEndpoint::peerIsSameUser(*socket)) {
        qCWarning(notifyAgent, "refused a client of another user");
        socket->abort();
        delete socket;
        return;
    }
    if (m_clients.size() >= MaxClients) {
        refuse(socket, QStringLiteral("too many clients: the agent serves %1 at once").arg(MaxClients));
        return;
    }
    auto *client = new AgentClient(socket, this);
    connect(client, &AgentClient::requested, this, &AgentServer::request);
    connect(client, &AgentClient::gone, this, &AgentServer::remove);
    QString hello;
    {
        QMutexLocker lock(&m_mutex);
        hello = m_hello;
    }
    client->answer(utf8Line(hello));
    m_clients.append(client);
    m_clientCount.storeRelaxed(int(m_clients.size()));
}

// In place of the hello: a client reads why, and the connection ends.
void AgentServer::refuse(QLocalSocket *socket, const QString &reason)
{
    socket->setParent(this);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    socket->write(utf8Line(JsonLine()
                               .add("type", QStringLiteral("error"))
                               .add("reason", reason)
                               .text()));
    socket->disconnectFromServer();
}

void AgentServer::remove(AgentClient *client)
{
    if (!m_clients.removeOne(client))
        return;
    m_clientCount.storeRelaxed(int(m_clients.size()));
    if (m_diagnostics.forget(client))
        runCommand(nullptr, m_diagnostics.combined());
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if (it->client == client) {
            it->wanted->storeRelease(0);
            it = m_waiting.erase(it);
        } else {
            ++it;
        }
    }
    if (!anyWaitsForSnapshot())
        m_snapshotWanted.storeRelease(0);
    client->deleteLater();
    // Its descriptor is free again.
    if (m_listener)
        m_listener->retry();
}

void AgentServer::request(AgentClient *client, const AgentRequest &request)
{
    if (request.type == AgentRequest::Snapshot) {
        askSnapshot(client, request.id);
        return;
    }
    // Diagnostics are every client's to ask, commands allowed or not.
    if (request.type == AgentRequest::Diagnostics) {
        runCommand(client, m_diagnostics.ask(client, request));
        return;
    }
    if (request.type == AgentRequest::Command && !m_control) {
        client->answer(utf8Line(AgentRequest::answer("refused", request.id)
                                    .add("reason", QStringLiteral("read-only: the host does not "
                                                                  "allow commands"))
                                    .text()));
        return;
    }
    runCommand(client, request);
}

// A client waiting for a snapshot, or being written one, has its further
// requests answered by that one.
void AgentServer::askSnapshot(AgentClient *client, qint64 id)
{
    if (client->hasSnapshot())
        return;
    client->askSnapshot(id);
    m_snapshotWanted.storeRelease(1);
    if (m_takingLate)
        client->answer(utf8Line(AgentRequest::answer("busy", id).text()));
    if (!m_taking)
        takeSnapshot();
}

void AgentServer::takeSnapshot()
{
    m_taking = true;
    m_takingLate = false;
    const qint64 taking = ++m_takingId;
    QTimer::singleShot(SnapshotWaitMs, this, [this, taking] { snapshotLate(taking); });
    // Taken in the service's thread, unless every client that asked has
    // gone meanwhile. Dropped with the feed if the agent goes first.
    AgentFeed *feed = m_feed;
    QMetaObject::invokeMethod(
        feed,
        [this, feed, taking] {
            std::shared_ptr<const AgentSnapshot::Data> data;
            if (m_snapshotWanted.loadAcquire() != 0)
                data = feed->takeSnapshot();
            QMetaObject::invokeMethod(this, [this, taking, data] { snapshotTaken(taking, data); },
                                      Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void AgentServer::snapshotTaken(qint64 taking, const std::shared_ptr<const AgentSnapshot::Data> &data)
{
    if (taking != m_takingId)
        return;
    m_taking = false;
    m_takingLate = false;
    if (!data) {
        // Nobody waited as it was the host's turn; a client may have asked since.
        if (anyWaitsForSnapshot())
            takeSnapshot();
        return;
    }
    for (AgentClient *client : qAsConst(m_clients)) {
        if (client->snapshotWaiting())
            client->writeSnapshot(data);
    }
}

// The snapshot itself still follows once the host's thread gets to it.
void AgentServer::snapshotLate(qint64 taking)
{
    if (taking != m_takingId || !m_taking)
        return;
    m_takingLate = true;
    for (AgentClient *client : qAsConst(m_clients)) {
        if (client->snapshotWaiting())
            client->answer(utf8Line(AgentRequest::answer("busy", client->snapshotId()).text()));
    }
}

bool AgentServer::anyTakesLines() const
{
    for (AgentClient *client : m_clients) {
        if (!client->isLosing())
            return true;
    }
    return false;
}

bool AgentServer::anyWaitsForSnapshot() const
{
    for (AgentClient *client : m_clients) {
        if (client->snapshotWaiting())
            return true;
    }
    return false;
}

// client is null for a request of the agent's own (what a client that went
// had asked of the diagnostics, taken back), which nobody is answered.
void AgentServer::runCommand(AgentClient *client, const AgentRequest &request)
{
    const qint64 ticket = ++m_nextTicket;
    const auto wanted = std::make_shared<QAtomicInt>(1);
    if (client) {
        m_waiting.insert(ticket, Waiting{client, wanted});
        client->commandSent();
    }
    // Run in the service's thread, unless its client has gone meanwhile; the
    // answer comes back queued. Dropped with the feed if the agent goes
    // first.
    AgentFeed *feed = m_feed;
    QMetaObject::invokeMethod(
        feed,
        [this, feed, ticket, request, wanted] {
            if (wanted->loadAcquire() == 0)
                return;
            const QString line = feed->answer(request);
            QMetaObject::invokeMethod(this, [this, ticket, line] { answer(ticket, line); },
                                      Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void AgentServer::answer(qint64 ticket, const QString &line)
{
    const auto it = m_waiting.constFind(ticket);
    // Its client went.
    if (it == m_waiting.constEnd())
        return;
    AgentClient *client = it->client;
    m_waiting.erase(it);
    client->commandAnswered(utf8Line(line));
}
