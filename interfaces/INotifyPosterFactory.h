#ifndef INOTIFYPOSTERFACTORY_H
#define INOTIFYPOSTERFACTORY_H

#include <QSharedPointer>
#include <QtPlugin>

#include "INotifyPoster.h"

// Makes posters. The service's QObject answers it beside INotifyService.
class INotifyPosterFactory
{
public:
    virtual ~INotifyPosterFactory() {}

    // Must be called from the thread that runs the host's event loop; from
    // any other it is refused with a warning (null). The poster may then be
    // handed to any thread. It keeps the service's plugin module loaded for
    // as long as it exists: release every poster before the destroy event
    // for the module to be unloadable.
    virtual QSharedPointer<INotifyPoster> CreatePoster() = 0;

    // How many records posters may hand over that have not yet joined the
    // service's queues (1,048,576 unless set; at least 1). Past it a
    // poster's call answers false at once, with a trace line, and is
    // counted; it never waits. Like CreatePoster, from the host's thread
    // only (else refused with a warning: nothing set, 0 answered).
    virtual void SetIntakeBound(int records) = 0;
    virtual int IntakeBound() = 0;
    // Poster calls refused at the bound since the service began.
    virtual qint64 IntakeRefusals() = 0;
};

#define INotifyPosterFactory_iid "com.telvor.skyvanterlink.plugin.INotifyPosterFactory"
Q_DECLARE_INTERFACE(INotifyPosterFactory, INotifyPosterFactory_iid)

#endif // INOTIFYPOSTERFACTORY_H
