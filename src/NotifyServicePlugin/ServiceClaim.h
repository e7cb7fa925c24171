#ifndef SERVICECLAIM_H
#define SERVICECLAIM_H

#include <QString>

// Which module of the process runs its notification service. The plugin
// file loaded from two folders is two modules, each with a singleton of its
// own; the claim is kept where every copy finds it, on the thread object that
// the service belongs to (which outlives the application object), so that
// one copy at a time runs a service and the others refuse. Handing peers the
// other copy's service instead would give them an object of another build.
// Used in the service's thread only.
class ServiceClaim
{
public:
    // The claiming module's file when it is another module than this one;
    // null when this one may run the service.
    static QString heldElsewhere();
    static void take();
    // Only when this module holds it.
    static void give();

private:
    ServiceClaim() = delete;
};

#endif // SERVICECLAIM_H
