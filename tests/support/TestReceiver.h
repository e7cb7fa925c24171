#ifndef TESTRECEIVER_H
#define TESTRECEIVER_H

#include <QList>
#include <QObject>
#include <QThread>

#include <functional>

#include "INotify.h"

struct Delivery
{
    int eventId;
    int param1;
    int param2;
    QThread *thread;

    bool operator==(const Delivery &other) const
    {
        return eventId == other.eventId && param1 == other.param1 && param2 == other.param2;
    }
};

// A receiving plugin's root object: records what it gets and answers with a
// set result; onNotify, when set, runs inside OnNotify (to call back into the
// service, to throw, or to delete the receiver itself).
class TestReceiver : public QObject, public INotify
{
    Q_OBJECT
    Q_INTERFACES(INotify)

public:
    explicit TestReceiver(int result = 0, QObject *parent = nullptr);

    int OnNotify(int eventId, int param1, int param2) override;

    QList<Delivery> deliveries;
    int result;
    std::function<void(int eventId, int param1, int param2)> onNotify;
};

// A plugin object that does not implement INotify.
class NotAReceiver : public QObject
{
    Q_OBJECT
};

#endif // TESTRECEIVER_H
