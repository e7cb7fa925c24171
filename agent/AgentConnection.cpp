#include "AgentConnection.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocalSocket>
#include <QTimer>

#include <limits>

#include "AgentEndpoint.h"
#include "BoundedLine.h"

AgentConnection::AgentConnection(QObject *parent)
    : QObject(parent)
    , m_socket(new QLocalSocket(this))
{
    // A line longer than this ends the connection instead of filling memory.
    m_socket->setReadBufferSize(AgentEndpoint::MaxLineBytes + 1);
    connect(m_socket, &QLocalSocket::connected, this, &AgentConnection::connected);
    connect(m_socket, &QLocalSocket::readyRead, this, [this] { readLines(); });
    connect(m_socket, &QLocalSocket::disconnected, this, [this] {
        // What came before the end is still to be read (on Windows the pipe
        // may tell of both at once); the buffer's bound bounds it.
        readLines(std::numeric_limits<int>::max());
        end(QStringLiteral("the agent closed the connection"));
    });
    connect(m_socket, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError error) {
        if (error != QLocalSocket::PeerClosedError)
            end(errorText(error));
    });
}

AgentConnection::~AgentConnection()
{
    m_ended = true;
    m_socket->abort();
}

void AgentConnection::open(qint64 pid)
{
    close();
    m_pid = pid;
    m_helloRead = false;
    m_ended = false;
    m_socket->connectToServer(AgentEndpoint::serverName(pid));
}

void AgentConnection::close()
{
    m_ended = true;
    m_socket->abort();
}

bool AgentConnection::isOpen() const
{
    return !m_ended && m_socket->state() == QLocalSocket::ConnectedState;
}

void AgentConnection::send(const QByteArray &line)
{
    if (isOpen())
        m_socket->write(line + '\n');
}

void AgentConnection::connected()
{
    if (!AgentEndpoint::peerIsSameUser(*m_socket))
        end(QStringLiteral("the agent runs as another user"));
}

void AgentConnection::readLines(int maxLines)
{
    for (int lines = 0; !m_ended && m_socket->canReadLine(); ++lines) {
        if (lines == maxLines) {
            readLater();
            return;
        }
        QByteArray line = BoundedLine::read(*m_socket, AgentEndpoint::MaxLineBytes + 1);
        line.chop(1);
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
            end(QStringLiteral("the agent sent a line that is not a JSON object"));
            return;
        }
        const QJsonObject object = document.object();
        if (m_helloRead) {
            emit received(line, object);
            continue;
        }
        const QString problem = helloProblem(object);
        if (!problem.isEmpty()) {
            end(problem);
            return;
        }
        m_helloRead = true;
        emit opened(line, object);
    }
    if (!m_ended && m_socket->bytesAvailable() > AgentEndpoint::MaxLineBytes)
        end(QStringLiteral("the agent sent a line that is too long"));
}

// No readyRead comes for what is buffered already.
void AgentConnection::readLater()
{
    if (m_readLater)
        return;
    m_readLater = true;
    QMetaObject::invokeMethod(this, [this] {
        m_readLater = false;
        readLines();
    }, Qt::QueuedConnection);
}

// Nothing listens at the name before the host has called the agent's Init(),
// or after it has stopped.
QString AgentConnection::errorText(QLocalSocket::LocalSocketError error) const
{
    if (m_helloRead
        || (error != QLocalSocket::ServerNotFoundError && error != QLocalSocket::ConnectionRefusedError))
        return m_socket->errorString();
    return QStringLiteral("no agent is listening in %1 (yet): check that the process runs, that it "
                          "has loaded the NotifyAgent plugin and called its Init(), and that it "
                          "has the same XDG_RUNTIME_DIR as this end (it would listen at %2)")
        .arg(m_pid)
        .arg(AgentEndpoint::serverName(m_pid));
}

// The first line: the hello of an agent of this protocol, or why there is
// none (an agent that serves as many clients as it may says so instead).
QString AgentConnection::helloProblem(const QJsonObject &first)
{
    const QString type = first.value(QLatin1String("type")).toString();
    if (type == QLatin1String("error"))
        return QLatin1String("the agent refused this client: ")
            + first.value(QLatin1String("reason")).toString();
    if (type != QLatin1String("hello")
        || first.value(QLatin1String("protocol")).toInt() != AgentEndpoint::ProtocolVersion)
        return QStringLiteral("the agent speaks another protocol");
    return QString();
}

void AgentConnection::end(const QString &reason)
{
    if (m_ended)
        return;
    m_ended = true;
    m_socket->abort();
    emit closed(reason);
}

namespace {

// The hello of one agent, or false.
bool readHello(qint64 pid, int timeoutMs, AgentConnection::Agent *agent)
{
    AgentConnection connection;
    QEventLoop loop;
    bool answered = false;
    QObject::connect(&connection, &AgentConnection::opened, &loop,
                     [&](const QByteArray &, const QJsonObject &hello) {
        agent->pid = pid;
        agent->application = hello.value(QLatin1String("application")).toString();
        agent->service = hello.value(QLatin1String("service")).toString();
        answered = true;
        loop.quit();
    });
    QObject::connect(&connection, &AgentConnection::closed, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    connection.open(pid);
    loop.exec();
    return answered;
}

} // namespace

QList<AgentConnection::Agent> AgentConnection::running(int timeoutMs)
{
    QList<Agent> agents;
    const QList<qint64> pids = AgentEndpoint::running();
    for (qint64 pid : pids) {
        Agent agent;
        if (readHello(pid, timeoutMs, &agent))
            agents.append(agent);
    }
    return agents;
}

qint64 AgentConnection::resolve(const QString &pidOrName, QString *error, int timeoutMs)
{
    bool isNumber = false;
    const qint64 pid = pidOrName.toLongLong(&isNumber);
    if (isNumber && pid > 0)
        return pid;
    QList<qint64> matches;
    const QList<Agent> agents = running(timeoutMs);
    for (const Agent &agent : agents) {
        if (agent.application == pidOrName)
            matches.append(agent.pid);
    }
    if (matches.size() == 1)
        return matches.first();
    *error = matches.isEmpty() ? QStringLiteral("no running agent has that name")
                               : QStringLiteral("%1 running agents have that name; give a process id")
                                     .arg(matches.size());
    return 0;
}
