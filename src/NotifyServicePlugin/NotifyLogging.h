#ifndef NOTIFYLOGGING_H
#define NOTIFYLOGGING_H

#include <QLoggingCategory>

// The service's warnings: "notify", on unless a host's rules turn it off.
// Apart from the trace ("notify.trace"), so that silencing the trace keeps
// them.
Q_DECLARE_LOGGING_CATEGORY(lcNotify)

#endif // NOTIFYLOGGING_H
