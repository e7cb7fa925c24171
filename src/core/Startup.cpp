/*
 * Gives access to one process-wide current plugin container, the built-in default until another is
 * set; a pointer passed in is stored without taking ownership.
 */
#include "Startup.h"

#include "PluginContainer.h"

namespace {

struct ContainerSlot
{
    PluginContainer defaultContainer;
    PluginContainer *current = &defaultContainer;
};

ContainerSlot &containerSlot()
{
    // Built on first use, so callers need no start-up order.
    static ContainerSlot slot;
    return slot;
}

} // namespace

PluginContainer *Startup::GetPluginContainer()
{
    return containerSlot().current;
}

void Startup::SetPluginContainer(PluginContainer *container)
{
    containerSlot().current = container;
}

void Startup::ResetPluginContainer()
{
    ContainerSlot &slot = containerSlot();
    slot.current = &slot.defaultContainer;
}
