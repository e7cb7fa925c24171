#ifndef IDESTROYEVENT_H
#define IDESTROYEVENT_H

// The host sends this when it is about to let a plugin go.
class IDestroyEvent
{
public:
    virtual ~IDestroyEvent() {}

    // Release what the plugin made (the service's plugin deletes the service,
    // its worker and every subscription); the root object itself is not
    // deleted here, the host decides that, and may still call the plugin.
    virtual void OnDestroy() = 0;
};

#endif // IDESTROYEVENT_H
