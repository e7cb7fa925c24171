#include "ThreadExitLatch.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#ifndef Q_OS_WIN
#include <pthread.h>
#endif

struct ThreadExitLatch::State
{
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false;
    bool open = false;
};

namespace {

#ifndef Q_OS_WIN
// What the watched thread holds in its thread-specific data.
struct Holder
{
    std::shared_ptr<ThreadExitLatch::State> state;
    int passes;
};

void openLatch(Holder *holder);

// One key for the module. Deleted as the module is unloaded, so that no
// thread calls into its unmapped code; a thread still ending then keeps its
// holder, unfreed, and calls nothing.
struct ExitKey
{
    pthread_key_t key;
    bool valid;

    ExitKey()
        : valid(pthread_key_create(&key, [](void *holder) { openLatch(static_cast<Holder *>(holder)); })
                == 0)
    {
    }
    ~ExitKey()
    {
        if (valid)
            pthread_key_delete(key);
    }
};

ExitKey &exitKey()
{
    static ExitKey key;
    return key;
}

// The destructors run in passes, in no set order within one, and a value set
// again during a pass has its destructor called in the next: by the second
// call here, every value the thread held as it began ending has had its own.
void openLatch(Holder *holder)
{
    if (++holder->passes < 2 && pthread_setspecific(exitKey().key, holder) == 0)
        return;
    {
        const std::lock_guard<std::mutex> lock(holder->state->mutex);
        holder->state->open = true;
    }
    holder->state->changed.notify_all();
    delete holder;
}
#endif

} // namespace

ThreadExitLatch::ThreadExitLatch()
    : m_state(std::make_shared<State>())
{
}

ThreadExitLatch::~ThreadExitLatch() = default;

void ThreadExitLatch::arm()
{
#ifndef Q_OS_WIN
    const ExitKey &key = exitKey();
    if (!key.valid)
        return;
    auto *holder = new (std::nothrow) Holder{m_state, 0};
    if (!holder)
        return;
    {
        const std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->armed = true;
        m_state->open = false;
    }
    if (pthread_setspecific(key.key, holder) == 0)
        return;
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->armed = false;
    delete holder;
#endif
}

bool ThreadExitLatch::wait(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_state->mutex);
    return m_state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [this] { return !m_state->armed || m_state->open; });
}
