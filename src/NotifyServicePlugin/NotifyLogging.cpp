#include "NotifyLogging.h"

Q_LOGGING_CATEGORY(lcNotify, "notify")
