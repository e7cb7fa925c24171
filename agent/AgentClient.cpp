#include "AgentClient.h"

#include <QLocalSocket>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

#include "AgentEndpoint.h"
#include "JsonLine.h"

namespace {

QByteArray lineOf(const JsonLine &json)
{
    return json.text().toUtf8() + '\n';
}

} // namespace

AgentClient::AgentClient(QLocalSocket *socket, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
{
    m_socket->setParent(this);
    // Qt stops reading from the system once this much waits: an endless line
    // cannot grow the agent's memory.
    m_socket->setReadBufferSize(AgentEndpoint::MaxRequestBytes + 1);
    connect(m_socket, &QLocalSocket::readyRead, this, &AgentClient::readRequests);
    connect(m_socket, &QLocalSocket::bytesWritten, this, &AgentClient::written);
    connect(m_socket, &QLocalSocket::disconnected, this, [this] { emit gone(this); });
}

AgentClient::~AgentClient() = default;

void AgentClient::send(const QByteArray &line)
{
    if (m_closing)
        return;
    // Once full, lines are lost until half the buffer has drained, so that
    // the loss is reported once per stall rather than line by line.
    if (m_lost > 0 || m_socket->bytesToWrite() + line.size() > BufferBytes) {
        ++m_lost;
        return;
    }
    m_socket->write(line);
}

void AgentClient::lose(qint64 count)
{
    m_lost += count;
    reportLoss();
}

void AgentClient::closeWith(const QByteArray &line, QDeadlineTimer deadline)
{
    if (m_closing)
        return;
    m_closing = true;
    m_socket->write(line);
    m_socket->flush();
    while (m_socket->bytesToWrite() > 0 && !deadline.hasExpired()) {
        if (!m_socket->waitForBytesWritten(int(deadline.remainingTime())))
            break;
    }
    awaitClientEnd(deadline);
    m_socket->disconnectFromServer();
}

// A client may be sending as the agent goes (the monitor asks for a snapshot
// on a timer). Were the socket closed outright, the client's next write
// would fail, and its socket would drop what it had not read yet: the last
// lines and the bye. Told instead that nothing more comes, the client reads
// to the end and closes; what it sends meanwhile is read and dropped.
void AgentClient::awaitClientEnd(QDeadlineTimer deadline)
{
#ifdef Q_OS_UNIX
    if (deadline.hasExpired() || m_socket->state() != QLocalSocket::ConnectedState
        || ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR) != 0)
        return;
    while (m_socket->state() == QLocalSocket::ConnectedState && !deadline.hasExpired()) {
        m_socket->readAll();
        // False once the client has closed, or at the deadline.
        if (!m_socket->waitForReadyRead(int(deadline.remainingTime())))
            break;
    }
#else
    // A pipe hands what was written over at the disconnect.
    Q_UNUSED(deadline)
#endif
}

void AgentClient::written()
{
    reportLoss();
}

void AgentClient::reportLoss()
{
    if (m_lost == 0 || m_closing || m_socket->bytesToWrite() > BufferBytes / 2)
        return;
    m_socket->write(lineOf(JsonLine().add("type", QStringLiteral("dropped")).add("count", m_lost)));
    m_lost = 0;
}

void AgentClient::readRequests()
{
    while (!m_closing) {
        if (!m_socket->canReadLine()) {
            if (m_socket->bytesAvailable() > AgentEndpoint::MaxRequestBytes)
                closeWith(lineOf(JsonLine()
                                     .add("type", QStringLiteral("error"))
                                     .add("reason", QStringLiteral("line too long"))));
            return;
        }
        const QByteArray line = m_socket->readLine(AgentEndpoint::MaxRequestBytes + 1);
        AgentRequest request;
        QString error;
        if (!line.endsWith('\n') || !AgentRequest::parse(line, &request, &error)) {
            if (error.isEmpty())
                error = QStringLiteral("line too long");
            closeWith(lineOf(JsonLine().add("type", QStringLiteral("error")).add("reason", error)));
            return;
        }
        emit requested(this, request);
    }
}
