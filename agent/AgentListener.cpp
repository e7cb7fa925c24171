#include "AgentListener.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include "AgentLog.h"

#ifndef Q_OS_WIN
#  include <QSocketNotifier>

#  include <cerrno>
#  include <cstring>
#  include <fcntl.h>
#  include <sys/socket.h>
#  include <sys/stat.h>
#  include <sys/un.h>
#  include <unistd.h>
#endif

AgentListener::AgentListener(QObject *parent)
    : QObject(parent)
{
#ifndef Q_OS_WIN
    m_retry.setSingleShot(true);
    m_retry.setInterval(RetryMs);
    connect(&m_retry, &QTimer::timeout, this, &AgentListener::acceptAll);
#endif
}

AgentListener::~AgentListener()
{
    close();
}

#ifdef Q_OS_WIN

bool AgentListener::listen(const QString &name, QString *error)
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(name)) {
        *error = QStringLiteral("cannot listen at %1: %2").arg(name, m_server->errorString());
        delete m_server;
        m_server = nullptr;
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &AgentListener::acceptAll);
    return true;
}

void AgentListener::close()
{
    if (!m_server)
        return;
    m_server->close();
    delete m_server;
    m_server = nullptr;
}

QString AgentListener::fullName() const
{
    return m_server ? m_server->fullServerName() : QString();
}

void AgentListener::retry()
{
}

void AgentListener::acceptAll()
{
    while (m_server) {
        QLocalSocket *socket = m_server->nextPendingConnection();
        if (!socket)
            return;
        socket->setParent(nullptr);
        emit accepted(socket);
    }
}

#else

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(strerror(error));
}

int acceptOne(int fd)
{
#  ifdef Q_OS_LINUX
    return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
#  else
    const int client = ::accept(fd, nullptr, nullptr);
    if (client >= 0)
        ::fcntl(client, F_SETFD, FD_CLOEXEC);
    return client;
#  endif
}

} // namespace

bool AgentListener::listen(const QString &name, QString *error)
{
    const QByteArray path = QFile::encodeName(name);
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof address.sun_path) {
        *error = QStringLiteral("cannot listen at %1: the path is %2 bytes, a socket's path may "
                                "have %3 at most (set XDG_RUNTIME_DIR to a shorter folder)")
                     .arg(name)
                     .arg(path.size())
                     .arg(sizeof address.sun_path - 1);
        return false;
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (m_fd < 0) {
        *error = QStringLiteral("cannot listen at %1: %2").arg(name, systemError(errno));
        return false;
    }
    ::fcntl(m_fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    // What a process of the same id left when it died; ours is the only live
    // process of that id. The folder is the user's alone already.
    ::unlink(path.constData());
    if (::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::chmod(path.constData(), S_IRUSR | S_IWUSR) != 0 || ::listen(m_fd, SOMAXCONN) != 0) {
        *error = QStringLiteral("cannot listen at %1: %2").arg(name, systemError(errno));
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    m_path = name;
    m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &AgentListener::acceptAll);
    return true;
}

void AgentListener::close()
{
    if (m_fd < 0)
        return;
    m_retry.stop();
    delete m_notifier;
    m_notifier = nullptr;
    ::close(m_fd);
    m_fd = -1;
    ::unlink(QFile::encodeName(m_path).constData());
    m_path.clear();
}

QString AgentListener::fullName() const
{
    return m_path;
}

void AgentListener::retry()
{
    if (m_short)
        acceptAll();
}

void AgentListener::acceptAll()
{
    while (m_fd >= 0) {
        const int client = acceptOne(m_fd);
        if (client < 0) {
            const int error = errno;
            if (error == EINTR || error == ECONNABORTED || error == EPROTO)
                continue;
            if (error != EAGAIN && error != EWOULDBLOCK)
                shortOfDescriptors(error);
            return;
        }
        if (m_short) {
            m_short = false;
            m_notifier->setEnabled(true);
            qCDebug(notifyAgent, "accepting clients again");
        }
        auto *socket = new QLocalSocket;
        if (!socket->setSocketDescriptor(qintptr(client))) {
            ::close(client);
            delete socket;
            continue;
        }
        emit accepted(socket);
    }
}

// The client waits in the socket's queue meanwhile. Anything else that makes
// an accept fail is tried again the same way: the socket is never given up.
void AgentListener::shortOfDescriptors(int error)
{
    if (!m_short) {
        qCWarning(notifyAgent, "cannot accept a client: %s; the agent tries again every %d ms",
                  qUtf8Printable(systemError(error)), RetryMs);
    }
    m_short = true;
    // The waiting client would wake the notifier at once, again and again.
    m_notifier->setEnabled(false);
    m_retry.start();
}

#endif
