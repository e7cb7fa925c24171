#ifndef AGENTLOG_H
#define AGENTLOG_H

#include <QLoggingCategory>

// What the agent tells the host's log: where it listens, and what it refused.
Q_DECLARE_LOGGING_CATEGORY(notifyAgent)

#endif // AGENTLOG_H
