#include "AgentClient.h"

#include <QLocalSocket>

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
    m_socket->disconnectFromServer();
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
