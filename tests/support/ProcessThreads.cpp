/*
 * Lists this process's threads from a Toolhelp snapshot on Windows and from the proc file system
 * elsewhere.
 */
#include "ProcessThreads.h"

#include <QtGlobal>

#if defined(Q_OS_WIN)
#include <windows.h>
#include <tlhelp32.h>
#else
#include <QDir>
#endif

namespace ProcessThreads {

#if defined(Q_OS_WIN)

bool available()
{
    return true;
}

QStringList ids()
{
    QStringList found;
    // The snapshot holds the threads of the whole system, whatever process id is passed, hence the
    // owner check in the loop.
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return found;
    const DWORD process = GetCurrentProcessId();
    THREADENTRY32 entry;
    // Thread32First fails unless dwSize is set.
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == process)
            found.append(QString::number(entry.th32ThreadID));
    }
    CloseHandle(snapshot);
    return found;
}

#else

namespace {
const char kTaskDir[] = "/proc/self/task";
}

bool available()
{
    return QDir(QLatin1String(kTaskDir)).exists();
}

QStringList ids()
{
    return QDir(QLatin1String(kTaskDir)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

#endif

// 0 means that no list could be had, as a running process has at least one thread.
int count()
{
    return int(ids().size());
}

} // namespace ProcessThreads
