#ifndef TRAFFICHOOK_H
#define TRAFFICHOOK_H

#include <functional>

#include "NotifyTraffic.h"

// A traffic observer that runs hook, when set, for every event: what a host
// does from inside an observer.
class TrafficHook : public INotifyTrafficObserver
{
public:
    void OnTraffic(const NotifyTrafficEvent &event) override;

    std::function<void(const NotifyTrafficEvent &event)> hook;
};

#endif // TRAFFICHOOK_H
