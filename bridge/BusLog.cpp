#include "BusLog.h"

Q_LOGGING_CATEGORY(notifyBus, "notify.bus")
