#include "AgentEndpoint.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>

#include <algorithm>

#ifdef Q_OS_WIN
#  include <qt_windows.h>
#else
#  include <cerrno>
#  include <cstring>
#  include <signal.h>
#  include <sys/socket.h>
#  include <sys/stat.h>
#  include <sys/types.h>
#  include <unistd.h>
#endif

namespace {

const char kFolderName[] = "notify-agent";

#ifndef Q_OS_WIN
bool folderIsPrivate(const QString &folder, QString *error)
{
    struct stat info;
    const QByteArray path = QFile::encodeName(folder);
    if (::lstat(path.constData(), &info) != 0) {
        *error = QStringLiteral("cannot read %1: %2").arg(folder, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        *error = QStringLiteral("%1 is not a folder").arg(folder);
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        *error = QStringLiteral("%1 belongs to another user").arg(folder);
        return false;
    }
    if ((info.st_mode & 077) != 0) {
        *error = QStringLiteral("%1 may be entered by others (mode %2)")
                     .arg(folder, QString::number(info.st_mode & 0777, 8));
        return false;
    }
    return true;
}
#endif

} // namespace

QString AgentEndpoint::folder()
{
    QString base = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    if (base.isEmpty()) {
#ifdef Q_OS_WIN
        base = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
#else
        base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
#endif
    }
    return QDir(base).filePath(QLatin1String(kFolderName));
}

QString AgentEndpoint::serverName(qint64 pid)
{
#ifdef Q_OS_WIN
    // A pipe name; the folder only holds a marker, for the list of agents.
    return QLatin1String(kFolderName) + QLatin1Char('-') + QString::number(pid);
#else
    // A full path, so that QLocalServer never falls back to a name of its own
    // choosing (nor to the abstract namespace, which has no permissions).
    return QDir(folder()).filePath(QString::number(pid));
#endif
}

bool AgentEndpoint::prepareFolder(QString *error)
{
    const QString path = folder();
#ifdef Q_OS_WIN
    if (QDir().mkpath(path))
        return true;
    *error = QStringLiteral("cannot make %1").arg(path);
    return false;
#else
    const QByteArray encoded = QFile::encodeName(path);
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST) {
        *error = QStringLiteral("cannot make %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    return folderIsPrivate(path, error);
#endif
}

QList<qint64> AgentEndpoint::running()
{
    QList<qint64> pids;
    const QStringList names = QDir(folder()).entryList(QDir::System | QDir::Files);
    for (const QString &name : names) {
        bool ok = false;
        const qint64 pid = name.toLongLong(&ok);
        if (ok && pid > 0 && !isStale(pid))
            pids.append(pid);
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

bool AgentEndpoint::isStale(qint64 pid)
{
#ifdef Q_OS_WIN
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process)
        return true;
    DWORD code = 0;
    const bool alive = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    ::CloseHandle(process);
    return !alive;
#else
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
#endif
}

bool AgentEndpoint::peerIsSameUser(const QLocalSocket &socket)
{
#if defined(Q_OS_LINUX)
    struct ucred credentials;
    socklen_t size = sizeof credentials;
    const int fd = int(socket.socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == ::geteuid();
#elif defined(Q_OS_UNIX)
    uid_t uid = 0;
    gid_t gid = 0;
    const int fd = int(socket.socketDescriptor());
    if (fd < 0 || ::getpeereid(fd, &uid, &gid) != 0)
        return false;
    return uid == ::geteuid();
#else
    Q_UNUSED(socket);
    return true;
#endif
}
