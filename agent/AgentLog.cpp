#include "AgentLog.h"

Q_LOGGING_CATEGORY(notifyAgent, "notify.agent")
