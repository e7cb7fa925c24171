#include "Console.h"

#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace NotifyHost {
namespace Internal {

namespace {

// Back to the start of the line, erasing to its end.
const char kClearLine[] = "\r\033[K";

QMutex &consoleMutex()
{
    static QMutex mutex;
    return mutex;
}

// Touched only with consoleMutex() held. clearProgress() leaves the locking to its callers,
// because a QMutex locked twice by one thread deadlocks.
bool s_progressShown = false;

void clearProgress()
{
    if (!s_progressShown)
        return;
    std::fputs(kClearLine, stderr);
    std::fflush(stderr);
    s_progressShown = false;
}

void write(FILE *stream, const QByteArray &text)
{
    // One call per line: no line tears against one written meanwhile.
    const QByteArray bytes = text + '\n';
    QMutexLocker lock(&consoleMutex());
    clearProgress();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

void Console::out(const QString &line)
{
    write(stdout, line.toLocal8Bit());
}

void Console::outUtf8(const QString &line)
{
    write(stdout, line.toUtf8());
}

void Console::err(const QString &line)
{
    write(stderr, line.toLocal8Bit());
}

void Console::progress(const QString &text)
{
    const QByteArray bytes = '\r' + text.toLocal8Bit() + "\033[K";
    QMutexLocker lock(&consoleMutex());
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
    s_progressShown = true;
}

void Console::endProgress()
{
    QMutexLocker lock(&consoleMutex());
    clearProgress();
}

bool Console::isTerminal(FILE *stream)
{
#ifdef Q_OS_WIN
    return _isatty(_fileno(stream));
#else
    return isatty(fileno(stream));
#endif
}

} // namespace Internal
} // namespace NotifyHost
