#include "ProtocolFloorWorker.h"

#include <QMutexLocker>

ProtocolFloorWorker::~ProtocolFloorWorker()
{
    {
        QMutexLocker locker(&m_mutex);
        m_closing = true;
        m_condition.wakeAll();
    }
    wait();
}

void ProtocolFloorWorker::wake()
{
    QMutexLocker locker(&m_mutex);
    m_pending = true;
    m_condition.wakeAll();
}

void ProtocolFloorWorker::run()
{
    for (;;) {
        QMutexLocker locker(&m_mutex);
        while (!m_closing && !m_pending)
            m_condition.wait(&m_mutex);
        if (m_closing)
            return;
        emit woken();
        m_pending = false;
    }
}
