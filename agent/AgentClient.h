#ifndef AGENTCLIENT_H
#define AGENTCLIENT_H

#include <QByteArray>
#include <QObject>

#include <memory>

#include "AgentOutbox.h"
#include "AgentRequest.h"
#include "AgentSnapshot.h"

class QLocalSocket;

// One attached client, in the agent's socket thread. What it is sent waits
// in a bounded outbox: a client that does not read loses lines of the stream
// rather than holding the host's memory, and is told how many once it reads
// again. Answers to its requests are never lost: its requests wait instead
// while it does not read, and a snapshot is written a part at a time as it
// takes them.
class AgentClient : public QObject
{
    Q_OBJECT

public:
    // Lines wait here until the client reads them; beyond it lines of the
    // stream are lost.
    static constexpr qint64 BufferBytes = 4 * 1024 * 1024;
    // Commands of one client run or waiting in the host's thread; its
    // further requests wait until one is answered.
    static constexpr int MaxCommandsInFlight = 64;
    // As the agent stops: a client that takes nothing for this long is told
    // what it lost, and closed.
    static constexpr int StallMs = 50;

    // Takes the socket over.
    AgentClient(QLocalSocket *socket, QObject *parent);
    ~AgentClient() override;

    // A line of the stream (traffic, the agent's own news); line ends with a
    // line feed.
    void send(const QByteArray &line);
    // An answer to one of its requests.
    void answer(const QByteArray &line);
    // Lines that never reached the outbox count as lost too.
    void lose(qint64 count);
    // Lines of the stream are lost until it has taken half its buffer.
    bool isLosing() const { return m_lost > 0 || m_stopping || m_closing; }

    // The snapshot this client waits for or is being written; a request
    // for another meanwhile is answered by it.
    bool hasSnapshot() const { return m_snapshotAsked; }
    qint64 snapshotId() const { return m_snapshotId; }
    bool snapshotWaiting() const { return m_snapshotAsked && !m_snapshot; }
    void askSnapshot(qint64 id);
    void writeSnapshot(const std::shared_ptr<const AgentSnapshot::Data> &data);
    void commandAnswered(const QByteArray &line);
    void commandSent() { ++m_commandsInFlight; }

    // Sends line, then closes; the client goes.
    void closeWith(const QByteArray &line);

    // The agent stops: nothing more is taken in or read.
    void beginStop();
    // One look at how far this client has got, nowMs on a clock of the
    // caller's; outOfTime when the agent may wait no longer. True once it is
    // done with: all it was handed, what it lost and a bye were taken and it
    // has closed (or the agent may wait no longer), or it stalled and got
    // what its socket would take of the same.
    bool stopStep(qint64 nowMs, bool outOfTime);

signals:
    void requested(AgentClient *client, const AgentRequest &request);
    void gone(AgentClient *client);

private:
    Q_DISABLE_COPY(AgentClient)

    qint64 pendingBytes() const;
    void writeMore();
    void written();
    void reportLoss();
    void writeSnapshotParts();
    void readRequests();
    bool requestsMayWait() const;
    bool awaitsClientEnd();
    void giveUp();

    QLocalSocket *m_socket;
    AgentOutbox m_outbox;
    // The chunk last handed to the socket: what of it the socket has not
    // written yet is its bytesToWrite.
    QByteArray m_chunk;
    qint64 m_lost = 0;
    bool m_closing = false;

    bool m_snapshotAsked = false;
    qint64 m_snapshotId = -1;
    std::unique_ptr<AgentSnapshot> m_snapshot;
    int m_commandsInFlight = 0;

    bool m_stopping = false;
    bool m_byeQueued = false;
    qint64 m_stopLeft = -1;
    qint64 m_stopProgressMs = 0;
    // Its bye taken, the agent's side of the socket is shut for writing.
    bool m_writeShut = false;
};

#endif // AGENTCLIENT_H
