#ifndef IDESTROYEVENT_H
#define IDESTROYEVENT_H

// The host sends this when it is about to let a plugin go.
class IDestroyEvent
{
public:
    virtual ~IDestroyEvent() {}

    virtual void OnDestroy() = 0;
};

#endif // IDESTROYEVENT_H
