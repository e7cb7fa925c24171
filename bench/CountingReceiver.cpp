#include "CountingReceiver.h"

#include <chrono>

// Keeps the pointer without owning it; the counter must outlive the last OnNotify.
CountingReceiver::CountingReceiver(qint64 *delivered, QObject *parent)
    : QObject(parent)
    , m_delivered(delivered)
{
}

int CountingReceiver::OnNotify(int eventId, int param1, int param2)
{
    Q_UNUSED(param1)
    if (Q_UNLIKELY(eventId == kMarkEvent))
        markedAt = *m_delivered;
    ++*m_delivered;
    if (Q_UNLIKELY(eventId == kSlowEvent)) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(param2);
        while (std::chrono::steady_clock::now() < until) {
        }
    }
    return 0;
}
