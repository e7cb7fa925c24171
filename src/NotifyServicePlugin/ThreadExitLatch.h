#ifndef THREADEXITLATCH_H
#define THREADEXITLATCH_H

#include <QtGlobal>

#include <memory>

// Opens once a thread has run its very last code. QThread::wait() returns as
// soon as run() is over, while the thread still has its thread-specific data
// to free, Qt's record of the thread among it: once the QThread object is
// gone, the thread frees that record itself. A process that ends meanwhile
// leaves the record unfreed, and a leak checker reports it. Armed from the
// thread, the latch opens after every destructor of that data has run.
// Where the platform's wait already outlasts them (Windows), it never arms
// and never waits.
class ThreadExitLatch
{
public:
    // Shared with the watched thread, which may outlive the latch.
    struct State;

    ThreadExitLatch();
    ~ThreadExitLatch();

    // From the thread to watch, once it runs.
    void arm();
    // Until the armed thread is gone, for at most timeoutMs; at once when
    // none was armed. False when the time ran out.
    bool wait(int timeoutMs);

private:
    Q_DISABLE_COPY(ThreadExitLatch)

    std::shared_ptr<State> m_state;
};

#endif // THREADEXITLATCH_H
