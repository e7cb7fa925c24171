#include "TrafficHook.h"

void TrafficHook::OnTraffic(const NotifyTrafficEvent &event)
{
    if (hook)
        hook(event);
}
