#ifndef IBASEINTERFACE_H
#define IBASEINTERFACE_H

// Base of every host plugin interface. The host calls operations by their
// position, so their order is fixed.
class IBaseInterface
{
public:
    virtual ~IBaseInterface() {}

    // A general action for the host to ask for; a plugin with none does
    // nothing, as the service's plugin does.
    virtual void BaseAction() = 0;
    // A general query; 0 when the plugin has nothing to answer, as the
    // service's plugin does.
    virtual int BaseQuery() = 0;
};

#endif // IBASEINTERFACE_H
