#include "AgentServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMutexLocker>
#include <QTimer>

#include "AgentClient.h"
#include "AgentEndpoint.h"
#include "AgentFeed.h"
#include "AgentLog.h"
#include "JsonLine.h"
#include "TrafficJson.h"

namespace {

QByteArray utf8Line(const QString &line)
{
    return line.toUtf8() + '\n';
}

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
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A process of the same id that died left its socket; ours is the only
    // live process of that id.
    QLocalServer::removeServer(m_name);
    if (!m_server->listen(m_name)) {
        *error = QStringLiteral("cannot listen at %1: %2").arg(m_name, m_server->errorString());
        return false;
    }
#ifdef Q_OS_WIN
    m_marker = QDir(AgentEndpoint::folder()).filePath(QString::number(pid));
    QFile marker(m_marker);
    if (!marker.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(m_marker, marker.errorString());
        return false;
    }
#endif
    connect(m_server, &QLocalServer::newConnection, this, &AgentServer::accept);
    qCDebug(notifyAgent, "listening at %s", qUtf8Printable(m_server->fullServerName()));
    return true;
}

void AgentServer::shutdown()
{
    // What the host did up to its destroy event reaches the clients first.
    drain();
    const QByteArray bye = utf8Line(JsonLine().add("type", QStringLiteral("bye")).text());
    const QList<AgentClient *> clients = m_clients;
    QDeadlineTimer deadline(ShutdownWaitMs);
    for (AgentClient *client : clients) {
        client->closeWith(bye, deadline);
        delete client;
    }
    m_clients.clear();
    m_clientCount.storeRelaxed(0);
    m_waiting.clear();
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
    if (!m_marker.isEmpty())
        QFile::remove(m_marker);
}

void AgentServer::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (!AgentEndpoint::peerIsSameUser(*socket)) {
            qCWarning(notifyAgent, "refused a client of another user");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto *client = new AgentClient(socket, this);
        connect(client, &AgentClient::requested, this, &AgentServer::request);
        connect(client, &AgentClient::gone, this, &AgentServer::remove);
        QString hello;
        {
            QMutexLocker lock(&m_mutex);
            hello = m_hello;
        }
        client->send(utf8Line(hello));
        m_clients.append(client);
        m_clientCount.storeRelaxed(int(m_clients.size()));
    }
}

void AgentServer::remove(AgentClient *client)
{
    if (!m_clients.removeOne(client))
        return;
    m_clientCount.storeRelaxed(int(m_clients.size()));
    if (m_diagnostics.forget(client))
        run(nullptr, m_diagnostics.combined());
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if (it->client == client)
            it = m_waiting.erase(it);
        else
            ++it;
    }
    client->deleteLater();
}

void AgentServer::request(AgentClient *client, const AgentRequest &request)
{
    if (request.type == AgentRequest::Command && !m_control) {
        client->send(utf8Line(AgentRequest::answer("refused", request.id)
                                  .add("reason", QStringLiteral("read-only: the host does not "
                                                                "allow commands"))
                                  .text()));
        return;
    }
    // Diagnostics are every client's to ask, commands allowed or not.
    run(client, request.type == AgentRequest::Diagnostics ? m_diagnostics.ask(client, request)
                                                            : request);
}

void AgentServer::run(AgentClient *client, const AgentRequest &request)
{
    const qint64 ticket = ++m_nextTicket;
    const bool snapshot = request.type == AgentRequest::Snapshot;
    if (client)
        m_waiting.insert(ticket, Waiting{client, request.id});
    if (client && snapshot)
        QTimer::singleShot(SnapshotWaitMs, this, [this, ticket] { answerBusy(ticket); });
    // Run in the service's thread; the answer comes back queued. Dropped
    // with the feed if the agent goes first.
    AgentFeed *feed = m_feed;
    QMetaObject::invokeMethod(
        feed,
        [this, feed, ticket, request] {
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
    client->send(utf8Line(line));
}

// The snapshot itself still follows once the host's thread gets to it.
void AgentServer::answerBusy(qint64 ticket)
{
    const auto it = m_waiting.find(ticket);
    if (it == m_waiting.end())
        return;
    it->client->send(utf8Line(AgentRequest::answer("busy", it->id).text()));
}
