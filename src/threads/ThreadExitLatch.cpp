#include "ThreadExitLatch.h"

#include <new>

#ifndef Q_OS_WIN
#include <cerrno>

#include <pthread.h>
#include <semaphore.h>
#endif

struct ThreadExitLatch::State
{
#ifndef Q_OS_WIN
    sem_t gone;
    bool valid = false;
#endif
    bool armed = false;
    bool waited = false;
};

#ifndef Q_OS_WIN
namespace {

// What the watched thread holds until its second pass of destructors.
struct Relay
{
    sem_t *gone;
    int passes;
};

void relay(void *value);

// The thread's data is freed in passes, in no set order within one, and a
// destructor that sets its own value again is called again in the next pass.
// The relay does so once, so that by its second call every value the thread
// held as it began ending has had its destructor; it then hands over to the
// post, whose destructor is sem_post itself: the thread's last call is the
// C library's, and none of this module's code runs after the waiter wakes.
// The keys go as the module is unloaded, once every armed thread is gone.
struct ExitKeys
{
    pthread_key_t relay;
    pthread_key_t post;
    bool valid = false;

    ExitKeys()
    {
        using Destructor = void (*)(void *);
        // Called as returning nothing, its int result is dropped: sound on the
        // System V ABIs this part is built for.
        const auto post = reinterpret_cast<Destructor>(reinterpret_cast<void (*)()>(&sem_post));
        if (pthread_key_create(&relay, &::relay) != 0)
            return;
        if (pthread_key_create(&this->post, post) != 0) {
            pthread_key_delete(relay);
            return;
        }
        valid = true;
    }
    ~ExitKeys()
    {
        if (!valid)
            return;
        pthread_key_delete(relay);
        pthread_key_delete(post);
    }
};

ExitKeys &exitKeys()
{
    static ExitKeys keys;
    return keys;
}

void relay(void *value)
{
    auto *held = static_cast<Relay *>(value);
    if (++held->passes < 2 && pthread_setspecific(exitKeys().relay, held) == 0)
        return;
    sem_t *gone = held->gone;
    delete held;
    if (pthread_setspecific(exitKeys().post, gone) != 0)
        sem_post(gone);
}

} // namespace
#endif

ThreadExitLatch::ThreadExitLatch()
    : m_state(new State)
{
#ifndef Q_OS_WIN
    m_state->valid = sem_init(&m_state->gone, 0, 0) == 0;
#endif
}

ThreadExitLatch::~ThreadExitLatch()
{
    // Armed and never waited for, the thread may still post: its semaphore
    // stays.
    if (m_state->armed && !m_state->waited)
        return;
#ifndef Q_OS_WIN
    if (m_state->valid)
        sem_destroy(&m_state->gone);
#endif
    delete m_state;
}

void ThreadExitLatch::arm()
{
#ifndef Q_OS_WIN
    const ExitKeys &keys = exitKeys();
    if (!m_state->valid || !keys.valid || (m_state->armed && !m_state->waited))
        return;
    auto *held = new (std::nothrow) Relay{&m_state->gone, 0};
    if (!held)
        return;
    if (pthread_setspecific(keys.relay, held) != 0) {
        delete held;
        return;
    }
    m_state->armed = true;
    m_state->waited = false;
#endif
}

void ThreadExitLatch::wait()
{
    if (!m_state->armed || m_state->waited)
        return;
#ifndef Q_OS_WIN
    while (sem_wait(&m_state->gone) != 0 && errno == EINTR) {
    }
#endif
    m_state->waited = true;
}
