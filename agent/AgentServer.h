#ifndef AGENTSERVER_H
#define AGENTSERVER_H

#include <QAtomicInt>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVector>

#include <memory>

#include "AgentDiagnostics.h"
#include "AgentRequest.h"
#include "AgentSnapshot.h"
#include "NotifyTraffic.h"

class AgentClient;
class AgentFeed;
class AgentListener;
class QLocalSocket;

// The agent's socket end, living in a thread of its own so that no client
// can make the host wait. The host's thread hands it events and lines through
// publish, which only appends under a lock the socket thread holds for a swap.
class AgentServer : public QObject
{
    Q_OBJECT

public:
    // What the host's thread may hand over before the socket thread has
    // taken it; beyond it events are lost for every client, and counted.
    static constexpr int MaxPending = 65536;
    // How long a snapshot may take in the service's thread before the client
    // is told it is busy (the snapshot follows when it is taken).
    static constexpr int SnapshotWaitMs = 500;
    // Clients at once; one more is told so and closed. With each one's
    // buffer, what all of them may hold together.
    static constexpr int MaxClients = 16;
    // How long the agent's stop may wait, for all clients together, for
    // them to take what they were handed.
    static constexpr int ShutdownWaitMs = 1000;

    // feed lives in the host's thread; requests are run there.
    AgentServer(AgentFeed *feed, bool control);
    ~AgentServer() override;

    // Any thread.
    void publish(const NotifyTrafficEvent &event);
    void publishLine(const QString &line);
    void setHello(const QString &line);

    // The socket thread.
    bool listen(QString *error);
    void shutdown();

private:
    Q_DISABLE_COPY(AgentServer)

    struct Pending
    {
        NotifyTrafficEvent event;
        QString line;   // when not null, sent as it is instead of the event
    };

    void enqueue(Pending &&item);
    void drain();
    void accept(QLocalSocket *socket);
    void refuse(QLocalSocket *socket, const QString &reason);
    void request(AgentClient *client, const AgentRequest &request);
    void askSnapshot(AgentClient *client, qint64 id);
    void takeSnapshot();
    void snapshotTaken(qint64 taking, const std::shared_ptr<const AgentSnapshot::Data> &data);
    void snapshotLate(qint64 taking);
    void runCommand(AgentClient *client, const AgentRequest &request);
    void answer(qint64 ticket, const QString &line);
    void remove(AgentClient *client);
    void broadcastLine(const QByteArray &line);
    bool anyWaitsForSnapshot() const;
    bool anyTakesLines() const;

    AgentFeed *m_feed;
    const bool m_control;
    AgentListener *m_listener = nullptr;
    QString m_name;
    QString m_marker;   // Windows: the file that lists this agent
    QList<AgentClient *> m_clients;
    QAtomicInt m_clientCount;

    QMutex m_mutex;
    QVector<Pending> m_pending;
    qint64 m_overflow = 0;
    bool m_wakePosted = false;
    QString m_hello;

    // One taking of a snapshot at a time, in the host's thread, for every
    // client that waits; dropped there when none waits any more.
    bool m_taking = false;
    bool m_takingLate = false;
    qint64 m_takingId = 0;
    QAtomicInt m_snapshotWanted;

    // Commands run in the host's thread and not yet answered.
    struct Waiting
    {
        AgentClient *client;
        // Cleared when the client goes: its command is dropped.
        std::shared_ptr<QAtomicInt> wanted;
    };
    QHash<qint64, Waiting> m_waiting;
    qint64 m_nextTicket = 0;
    AgentDiagnostics m_diagnostics;
};

#endif // AGENTSERVER_H
