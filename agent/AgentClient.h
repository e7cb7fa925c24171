#ifndef AGENTCLIENT_H
#define AGENTCLIENT_H

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>

#include "AgentRequest.h"

class QLocalSocket;

// One attached client, in the agent's socket thread. What it is sent waits in
// a bounded buffer: a client that does not read loses lines rather than
// holding the host's memory, and is told how many once it reads again.
class AgentClient : public QObject
{
    Q_OBJECT

public:
    // Lines wait here until the client reads them; beyond it they are lost.
    static constexpr qint64 BufferBytes = 4 * 1024 * 1024;

    // Takes the socket over.
    AgentClient(QLocalSocket *socket, QObject *parent);
    ~AgentClient() override;

    // line ends with a line feed.
    void send(const QByteArray &line);
    // Lines that never reached the queue count as lost too.
    void lose(qint64 count);
    // Sends line, then closes; the client goes. With a deadline, waits until
    // then for what is buffered to leave (the agent is going: nothing would
    // send it later), and for the client to read it all and close.
    void closeWith(const QByteArray &line, QDeadlineTimer deadline = QDeadlineTimer());

signals:
    void requested(AgentClient *client, const AgentRequest &request);
    void gone(AgentClient *client);

private:
    Q_DISABLE_COPY(AgentClient)

    void readRequests();
    void written();
    void reportLoss();
    void awaitClientEnd(QDeadlineTimer deadline);

    QLocalSocket *m_socket;
    qint64 m_lost = 0;
    bool m_closing = false;
};

#endif // AGENTCLIENT_H
