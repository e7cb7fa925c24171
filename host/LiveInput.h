#ifndef NOTIFYHOST_LIVEINPUT_H
#define NOTIFYHOST_LIVEINPUT_H

#include <QObject>

#include <functional>
#include <memory>

#include "ScenarioReader.h"

class QFile;
class QTimer;
class QSocketNotifier;

namespace NotifyHost {
namespace Internal {

// A scenario's lines as they come, read while the event loop runs, so that
// queued deliveries arrive while the host waits for the next line, as in a
// real host. Where the system can watch any descriptor, a socket notifier
// wakes the loop when bytes are there; on Windows, whose pipes and consoles
// cannot be watched that way, a thread reads them and hands them over. No
// more is read while the lines read so far run, nor while the backlog test
// says the service holds too much still to deliver, so memory stays bounded
// however fast the source writes: the producer waits.
class LiveInput : public QObject
{
    Q_OBJECT

public:
    // Told of every line, in the reader that holds it.
    using LineHandler = std::function<void(const ScenarioReader &reader)>;
    // True while no more should be read: asked after each chunk's lines ran,
    // and again as the event loop turns until it is false.
    using Backlog = std::function<bool()>;

    LiveInput(QFile *source, bool standardInput, LineHandler handler);
    ~LiveInput() override;

    void setBacklog(Backlog backlog);
    void start();
    // Set once finished() was emitted because reading failed.
    QString errorString() const;

signals:
    // The input ended, or reading it failed.
    void finished();

private:
    Q_DISABLE_COPY(LiveInput)

    void take(const char *data, qint64 size);
    void resumeReading();
    void end(const QString &error);
#ifndef Q_OS_WIN
    void readAvailable();
#endif

    QFile *m_source;
    int m_fd;
    LineHandler m_handler;
    Backlog m_backlog;
    // Asks the backlog again while reading waits for it.
    QTimer *m_backlogCheck;
    ScenarioReader m_reader;
    QString m_errorString;
    bool m_ended = false;
#ifdef Q_OS_WIN
    class ReadingThread;
    std::unique_ptr<ReadingThread> m_thread;
#else
    QSocketNotifier *m_notifier = nullptr;
#endif
};

} // namespace Internal
} // namespace NotifyHost

#endif // NOTIFYHOST_LIVEINPUT_H
