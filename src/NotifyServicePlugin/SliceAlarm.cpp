#include "SliceAlarm.h"

#include <QMutexLocker>

#include "ThreadNotify.h"

namespace {

// How often a sounded alarm sets the counter again until disarmed.
const std::chrono::milliseconds kResound{1};

} // namespace

void SliceAlarm::setSounder(ThreadNotify *worker)
{
    QMutexLocker locker(&m_lock);
    m_sounder = worker;
}

void SliceAlarm::arm(Clock::duration fromNow, QAtomicInt *counter, Outer *outer)
{
    ThreadNotify *sounder;
    {
        QMutexLocker locker(&m_lock);
        outer->counter = m_counter;
        outer->deadline = m_deadline;
        m_counter = counter;
        m_deadline = Clock::now() + fromNow;
        sounder = m_sounder;
    }
    // Outside the alarm's lock: the sounder takes it under its own.
    if (sounder)
        sounder->WakeForAlarm();
}

void SliceAlarm::disarm(const Outer &outer)
{
    QMutexLocker locker(&m_lock);
    m_counter = outer.counter;
    m_deadline = outer.deadline;
}

SliceAlarm::Clock::duration SliceAlarm::sound(bool *sounded)
{
    QMutexLocker locker(&m_lock);
    if (sounded)
        *sounded = false;
    if (!m_counter)
        return Clock::duration(-1);
    const Clock::time_point now = Clock::now();
    if (now < m_deadline)
        return m_deadline - now;
    m_counter->storeRelaxed(1);
    if (sounded)
        *sounded = true;
    m_deadline = now + kResound;
    return kResound;
}
