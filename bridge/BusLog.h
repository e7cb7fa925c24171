#ifndef BUSLOG_H
#define BUSLOG_H

#include <QLoggingCategory>

// What the bus bridge tells the host's log: the bus it reached or lost, the
// names it could not have, what it had to drop.
Q_DECLARE_LOGGING_CATEGORY(notifyBus)

#endif // BUSLOG_H
