#include "ServiceClaim.h"

#include <QPointer>
#include <QThread>
#include <QVariant>

#include "ModuleReference.h"

namespace {

// A dynamic property: QtCore keeps its name and value, so nothing of them
// lives in a module that may be unloaded.
const char kProperty[] = "NotifyService.serviceModule";

// Where this module's claim was taken: a service moved to another thread
// gives it back there.
QPointer<QThread> s_claimedOn;

QString claimant(const QThread *thread)
{
    return thread ? thread->property(kProperty).toString() : QString();
}

} // namespace

QString ServiceClaim::heldElsewhere()
{
    const QString file = claimant(QThread::currentThread());
    if (file.isNull() || file == ModuleReference::fileName())
        return QString();
    return file;
}

void ServiceClaim::take()
{
    s_claimedOn = QThread::currentThread();
    s_claimedOn->setProperty(kProperty, ModuleReference::fileName());
}

void ServiceClaim::give()
{
    if (claimant(s_claimedOn) == ModuleReference::fileName())
        s_claimedOn->setProperty(kProperty, QVariant());
    s_claimedOn = nullptr;
}
