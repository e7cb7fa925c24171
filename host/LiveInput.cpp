#include "LiveInput.h"

#include <QFile>
#include <QTimer>

#ifdef Q_OS_WIN
#include <QSemaphore>
#include <QThread>

#include <io.h>
#else
#include <QSocketNotifier>

#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace NotifyHost {
namespace Internal {

namespace {

constexpr int ChunkBytes = 65536;
// How often a reader held back by the backlog looks again; deliveries run
// in between.
constexpr int BacklogCheckMs = 1;

} // namespace

#ifdef Q_OS_WIN
// Reads in a thread of its own and hands each chunk to the input's thread,
// waiting until it has been taken before reading more.
class LiveInput::ReadingThread : public QThread
{
public:
    explicit ReadingThread(LiveInput *input)
        : m_input(input)
    {
    }

    void taken() { m_taken.release(); }

protected:
    void run() override
    {
        std::unique_ptr<char[]> buffer(new char[ChunkBytes]);
        for (;;) {
            const qint64 read = readChunk(buffer.get());
            if (read <= 0) {
                const QString error = read < 0 ? readError() : QString();
                QMetaObject::invokeMethod(m_input, [this, error] { m_input->end(error); },
                                          Qt::QueuedConnection);
                return;
            }
            const QByteArray chunk(buffer.get(), int(read));
            QMetaObject::invokeMethod(
                m_input, [this, chunk] { m_input->take(chunk.constData(), chunk.size()); },
                Qt::QueuedConnection);
            m_taken.acquire();
        }
    }

private:
    // Standard input through the C runtime, which returns what a pipe or a
    // console has; a QFile read of standard input waits for all it asked for.
    qint64 readChunk(char *buffer)
    {
        if (m_input->m_fd >= 0)
            return _read(m_input->m_fd, buffer, ChunkBytes);
        return m_input->m_source->read(buffer, ChunkBytes);
    }

    QString readError() const
    {
        if (m_input->m_fd >= 0)
            return QString::fromLocal8Bit(std::strerror(errno));
        return m_input->m_source->errorString();
    }

    LiveInput *m_input;
    QSemaphore m_taken;
};
#endif

LiveInput::LiveInput(QFile *source, bool standardInput, LineHandler handler)
    : m_source(source)
#ifdef Q_OS_WIN
    , m_fd(standardInput ? _fileno(stdin) : -1)
#else
    , m_fd(standardInput ? fileno(stdin) : source->handle())
#endif
    , m_handler(std::move(handler))
    , m_backlogCheck(new QTimer(this))
{
    m_backlogCheck->setInterval(BacklogCheckMs);
    connect(m_backlogCheck, &QTimer::timeout, this, [this] {
        if (m_backlog && m_backlog())
            return;
        m_backlogCheck->stop();
        resumeReading();
    });
}

void LiveInput::setBacklog(Backlog backlog)
{
    m_backlog = std::move(backlog);
}

LiveInput::~LiveInput()
{
#ifdef Q_OS_WIN
    // It ends by itself at the end of the input, the only way finished()
    // is emitted; it may still be handing over that end.
    if (m_thread)
        m_thread->wait();
#endif
}

void LiveInput::start()
{
#ifdef Q_OS_WIN
    m_thread.reset(new ReadingThread(this));
    m_thread->start();
#else
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readAvailable(); });
#endif
}

QString LiveInput::errorString() const
{
    return m_errorString;
}

#ifndef Q_OS_WIN
// One read, of what is there: the notifier said something is.
void LiveInput::readAvailable()
{
    char buffer[ChunkBytes];
    const ssize_t read = ::read(m_fd, buffer, sizeof buffer);
    if (read > 0) {
        take(buffer, qint64(read));
        return;
    }
    if (read < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    end(read < 0 ? QString::fromLocal8Bit(std::strerror(errno)) : QString());
}
#endif

// Runs every complete line; a command that waits turns the event loop, and
// nothing more is read meanwhile.
void LiveInput::take(const char *data, qint64 size)
{
#ifndef Q_OS_WIN
    m_notifier->setEnabled(false);
#endif
    m_reader.append(data, size);
    while (m_reader.next())
        m_handler(m_reader);
    if (m_backlog && m_backlog()) {
        m_backlogCheck->start();
        return;
    }
    resumeReading();
}

void LiveInput::resumeReading()
{
    if (m_ended)
        return;
#ifdef Q_OS_WIN
    m_thread->taken();
#else
    m_notifier->setEnabled(true);
#endif
}

void LiveInput::end(const QString &error)
{
    if (m_ended)
        return;
    m_ended = true;
    m_backlogCheck->stop();
#ifndef Q_OS_WIN
    m_notifier->setEnabled(false);
#endif
    m_reader.finish();
    while (m_reader.next())
        m_handler(m_reader);
    m_errorString = error;
    emit finished();
}

} // namespace Internal
} // namespace NotifyHost
