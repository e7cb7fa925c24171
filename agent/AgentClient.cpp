#include "AgentClient.h"

#include <QLocalSocket>

#include "AgentEndpoint.h"
#include "JsonLine.h"

#ifndef Q_OS_WIN
#  include <sys/socket.h>
#endif

namespace {

QByteArray lineOf(const JsonLine &json)
{
    return json.text().toUtf8() + '\n';
}

QByteArray droppedLine(qint64 count)
{
    return lineOf(JsonLine().add("type", QStringLiteral("dropped")).add("count", count));
}

QByteArray byeLine()
{
    return lineOf(JsonLine().add("type", QStringLiteral("bye")));
}

#ifndef Q_OS_WIN
// What the system keeps back of a client's socket buffer until the agent
// gives up on that client, so that its last lines find room even when it
// has stopped reading.
const int kFinalRoomBytes = 32 * 1024;

int sendBufferOf(int fd)
{
    int size = 0;
    socklen_t length = sizeof size;
    return ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &length) == 0 ? size : 0;
}

// The system doubles what it is given.
void setSendBuffer(int fd, int size)
{
    const int half = size / 2;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &half, sizeof half);
}
#endif

void keepFinalRoom(QLocalSocket &socket)
{
#ifdef Q_OS_WIN
    Q_UNUSED(socket);
#else
    const int fd = int(socket.socketDescriptor());
    const int size = fd < 0 ? 0 : sendBufferOf(fd);
    if (size > 2 * kFinalRoomBytes)
        setSendBuffer(fd, size - kFinalRoomBytes);
#endif
}

void giveFinalRoom(QLocalSocket &socket)
{
#ifdef Q_OS_WIN
    Q_UNUSED(socket);
#else
    const int fd = int(socket.socketDescriptor());
    if (fd >= 0)
        setSendBuffer(fd, sendBufferOf(fd) + kFinalRoomBytes);
#endif
}

// Past what waits in the socket's own buffer, as much of bytes as the system
// takes at once. Windows' pipes are written only through the socket's
// pending write, so there nothing is.
void sendNow(QLocalSocket &socket, const QByteArray &bytes)
{
#ifdef Q_OS_WIN
    Q_UNUSED(socket);
    Q_UNUSED(bytes);
#else
    const int fd = int(socket.socketDescriptor());
    if (fd < 0)
        return;
    int flags = MSG_DONTWAIT;
#  ifdef MSG_NOSIGNAL
    flags |= MSG_NOSIGNAL;
#  endif
    // What it does not take is not sent: a line cut short at the end is no
    // line to the client.
    const ssize_t sent = ::send(fd, bytes.constData(), size_t(bytes.size()), flags);
    Q_UNUSED(sent);
#endif
}

} // namespace

AgentClient::AgentClient(QLocalSocket *socket, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
{
    m_socket->setParent(this);
    keepFinalRoom(*m_socket);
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
    if (m_closing || m_stopping)
        return;
    // Once full, lines are lost until half the buffer has drained, so that
    // the loss is reported once per stall rather than line by line.
    if (m_lost > 0 || pendingBytes() + line.size() > BufferBytes) {
        ++m_lost;
        reportLoss();
        return;
    }
    m_outbox.append(line);
    writeMore();
}

void AgentClient::answer(const QByteArray &line)
{
    if (m_closing || m_stopping)
        return;
    m_outbox.append(line);
    writeMore();
}

void AgentClient::lose(qint64 count)
{
    m_lost += count;
    reportLoss();
}

void AgentClient::askSnapshot(qint64 id)
{
    m_snapshotAsked = true;
    m_snapshotId = id;
}

void AgentClient::writeSnapshot(const std::shared_ptr<const AgentSnapshot::Data> &data)
{
    if (!m_snapshotAsked || m_snapshot)
        return;
    m_snapshot.reset(new AgentSnapshot(data, m_snapshotId));
    writeSnapshotParts();
}

void AgentClient::commandAnswered(const QByteArray &line)
{
    --m_commandsInFlight;
    answer(line);
    readRequests();
}

void AgentClient::closeWith(const QByteArray &line)
{
    if (m_closing)
        return;
    m_closing = true;
    m_outbox.clear();
    m_snapshot.reset();
    // What the socket holds ends with a whole line.
    m_socket->write(line);
    m_socket->disconnectFromServer();
}

qint64 AgentClient::pendingBytes() const
{
    return m_outbox.bytes() + m_socket->bytesToWrite();
}

// One chunk at a time in the socket, so that what it has not written is
// known in lines.
void AgentClient::writeMore()
{
    if (m_closing || m_outbox.isEmpty() || m_socket->bytesToWrite() > 0
        || m_socket->state() != QLocalSocket::ConnectedState)
        return;
    m_chunk = m_outbox.take();
    m_socket->write(m_chunk);
}

void AgentClient::written()
{
    writeMore();
    if (m_stopping)
        return;
    reportLoss();
    writeSnapshotParts();
    readRequests();
}

void AgentClient::reportLoss()
{
    if (m_lost == 0 || m_closing || m_stopping || pendingBytes() > BufferBytes / 2)
        return;
    m_outbox.append(droppedLine(m_lost));
    m_lost = 0;
    writeMore();
}

// Parts go out while the client takes them, a few each time it has taken
// some, so that one big snapshot neither fills the outbox nor holds the
// agent's thread from the other clients.
void AgentClient::writeSnapshotParts()
{
    for (int i = 0; i < 4 && m_snapshot && !m_closing && pendingBytes() < BufferBytes / 2; ++i) {
        m_outbox.append(m_snapshot->next());
        if (m_snapshot->atEnd()) {
            m_snapshot.reset();
            m_snapshotAsked = false;
        }
    }
    writeMore();
}

// A client that does not read while it asks has its requests wait in the
// system's buffer, and so itself: its answers cannot pile up here.
bool AgentClient::requestsMayWait() const
{
    return pendingBytes() > BufferBytes || m_commandsInFlight >= MaxCommandsInFlight;
}

void AgentClient::readRequests()
{
    while (!m_closing && !m_stopping && !requestsMayWait()) {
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

void AgentClient::beginStop()
{
    m_stopping = true;
    m_snapshot.reset();
    m_snapshotAsked = false;
}

bool AgentClient::stopStep(qint64 nowMs, bool outOfTime)
{
    if (m_closing || m_socket->state() != QLocalSocket::ConnectedState)
        return true;
    writeMore();
    if (!m_byeQueued && m_outbox.isEmpty() && m_socket->bytesToWrite() == 0) {
        // All it was handed has been taken: what it lost, and the bye.
        m_chunk = (m_lost > 0 ? droppedLine(m_lost) : QByteArray()) + byeLine();
        m_lost = 0;
        m_byeQueued = true;
        m_socket->write(m_chunk);
        m_socket->flush();
    }
    if (m_byeQueued && m_socket->bytesToWrite() == 0) {
        if (!outOfTime && awaitsClientEnd())
            return false;
        m_socket->disconnectFromServer();
        return true;
    }
    const qint64 left = pendingBytes();
    if (left != m_stopLeft) {
        m_stopLeft = left;
        m_stopProgressMs = nowMs;
    }
    if (!outOfTime && nowMs - m_stopProgressMs < StallMs)
        return false;
    giveUp();
    return true;
}

// Told that nothing more comes, the client reads to the end and closes.
// Closed outright instead, a client that still sends (the monitor asks for a
// snapshot on a timer) had its write fail, and its socket dropped what it
// had not read yet: the last lines and the bye. What it sends meanwhile is
// dropped. True while it is still to close.
bool AgentClient::awaitsClientEnd()
{
#ifndef Q_OS_WIN
    if (!m_writeShut)
        m_writeShut = ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR) == 0;
    m_socket->readAll();
    return m_writeShut && m_socket->state() == QLocalSocket::ConnectedState;
#else
    // A pipe hands what was written over at the disconnect.
    return false;
#endif
}

// It took nothing for a while, or the agent may wait no longer: what was not
// written is lost. The client is told so, and bye, where its socket has room
// for them past what waits in it (on Unix the room kept back for them): the
// rest of a line cut short first, so that the lines it reads stay whole.
void AgentClient::giveUp()
{
    const qint64 written = m_chunk.size() - m_socket->bytesToWrite();
    giveFinalRoom(*m_socket);
    if (m_byeQueued) {
        sendNow(*m_socket, m_chunk.mid(int(written)));
    } else {
        qint64 lost = m_lost + m_outbox.lines();
        QByteArray last;
        if (written < m_chunk.size()) {
            qint64 from = written;
            if (written > 0 && m_chunk.at(int(written - 1)) != '\n') {
                from = m_chunk.indexOf('\n', int(written)) + 1;
                last = m_chunk.mid(int(written), int(from - written));
            }
            lost += AgentOutbox::linesFrom(m_chunk, from);
        }
        if (lost > 0)
            last += droppedLine(lost);
        sendNow(*m_socket, last + byeLine());
    }
    m_outbox.clear();
    m_socket->abort();
}
