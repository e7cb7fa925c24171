#include "TrafficHub.h"

#include <QDateTime>
#include <QDebug>

#include <chrono>

#include "TrafficLine.h"

Q_LOGGING_CATEGORY(notifyTraffic, "notify.traffic", QtInfoMsg)

TrafficHub::TrafficHub()
    : m_category(notifyTraffic())
{
}

TrafficHub::~TrafficHub()
{
    if (m_gone)
        *m_gone = true;
}

void TrafficHub::addObserver(INotifyTrafficObserver *observer)
{
    if (!observer || m_observers.contains(observer))
        return;
    m_observers.append(observer);
    ++m_observerCount;
}

void TrafficHub::removeObserver(INotifyTrafficObserver *observer)
{
    const auto index = observer ? m_observers.indexOf(observer) : -1;
    if (index < 0)
        return;
    --m_observerCount;
    if (m_publishing)
        m_observers[index] = nullptr;
    else
        m_observers.removeAt(index);
}

void TrafficHub::publish(NotifyTrafficEvent &event)
{
    event.timeMs = QDateTime::currentMSecsSinceEpoch();
    // Built as a whole and written as one argument: names never reach a
    // format.
    qCDebug(notifyTraffic).noquote() << TrafficLine::format(event);
    bool gone = false;
    bool *const outer = m_gone;
    m_gone = &gone;
    ++m_publishing;
    const auto count = m_observers.size();
    for (decltype(m_observers.size()) i = 0; i < count; ++i) {
        INotifyTrafficObserver *observer = m_observers.at(i);
        if (!observer)
            continue;
        try {
            observer->OnTraffic(event);
        } catch (...) {
            // An observer's fault must not change what the service does.
        }
        if (gone) {
            if (outer)
                *outer = true;
            return;
        }
    }
    m_gone = outer;
    if (--m_publishing == 0 && m_observers.size() != m_observerCount)
        compact();
}

void TrafficHub::compact()
{
    m_observers.removeAll(nullptr);
}

qint64 TrafficHub::monotonicUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}
