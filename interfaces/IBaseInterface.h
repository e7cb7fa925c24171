#ifndef IBASEINTERFACE_H
#define IBASEINTERFACE_H

// Base of every host plugin interface. The host calls operations by their
// position, so their order is fixed.
class IBaseInterface
{
public:
    virtual ~IBaseInterface() {}

    virtual void BaseAction() = 0;
    virtual int BaseQuery() = 0;
};

#endif // IBASEINTERFACE_H
