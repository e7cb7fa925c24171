#include "AgentClaim.h"

#include <QCoreApplication>
#include <QVariant>

namespace {

// A dynamic property: QtCore keeps its name and value, so nothing of them
// lives in a module that may be unloaded.
const char kProperty[] = "NotifyAgent.listening";

qulonglong tokenOf(const void *owner)
{
    return qulonglong(quintptr(owner));
}

} // namespace

bool AgentClaim::take(const void *owner)
{
    QCoreApplication *application = QCoreApplication::instance();
    // Without an application there is nowhere to keep it, nor a second host.
    if (!application)
        return true;
    const QVariant holder = application->property(kProperty);
    if (holder.isValid() && holder.toULongLong() != tokenOf(owner))
        return false;
    application->setProperty(kProperty, tokenOf(owner));
    return true;
}

void AgentClaim::give(const void *owner)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (application && application->property(kProperty).toULongLong() == tokenOf(owner))
        application->setProperty(kProperty, QVariant());
}
