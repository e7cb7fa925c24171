#ifndef THREADEXITLATCH_H
#define THREADEXITLATCH_H

#include <QtGlobal>

// Opens once a thread has run its very last code. QThread::wait() returns as
// soon as run() is over, while the thread still has its thread-specific data
// to free, Qt's record of the thread among it: once the QThread object is
// gone, the thread frees that record itself. A process that ends meanwhile
// leaves the record unfreed, and a leak checker reports it. Armed from the
// thread, the latch opens after every destructor of that data has run, and
// after the last code of this module the thread runs, so that the module may
// be unloaded then. Where the platform's wait already outlasts them
// (Windows), or nothing can be armed, it never arms and never waits.
class ThreadExitLatch
{
public:
    ThreadExitLatch();
    ~ThreadExitLatch();

    // From the thread to watch, once it runs; again for each run of a thread
    // started again once waited for.
    void arm();
    // Until the armed thread is gone, as a join waits; at once when none was
    // armed. Only once the thread has left run().
    void wait();

private:
    Q_DISABLE_COPY(ThreadExitLatch)

    struct State;
    State *m_state;
};

#endif // THREADEXITLATCH_H
