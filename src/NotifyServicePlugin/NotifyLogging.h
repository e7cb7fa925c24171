#ifndef NOTIFYLOGGING_H
#define NOTIFYLOGGING_H

#include <QLoggingCategory>

// The service's warnings that belong to no narrower category: on by default,
// its debug and info output off.
Q_DECLARE_LOGGING_CATEGORY(lcNotify)

#endif // NOTIFYLOGGING_H
