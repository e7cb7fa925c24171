/*
 * Counts every notification, whatever its arguments, in the caller's counter.
 */
#include "CountingReceiver.h"

// Keeps the pointer without owning it; the counter must outlive the last OnNotify.
CountingReceiver::CountingReceiver(qint64 *delivered, QObject *parent)
    : QObject(parent)
    , m_delivered(delivered)
{
}

int CountingReceiver::OnNotify(int eventId, int param1, int param2)
{
    Q_UNUSED(eventId)
    Q_UNUSED(param1)
    Q_UNUSED(param2)
    ++*m_delivered;
    return 0;
}
