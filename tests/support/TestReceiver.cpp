#include "TestReceiver.h"

TestReceiver::TestReceiver(int result, QObject *parent)
    : QObject(parent)
    , result(result)
{
}

int TestReceiver::OnNotify(int eventId, int param1, int param2)
{
    deliveries.append(Delivery{eventId, param1, param2, QThread::currentThread()});
    if (onNotify)
        onNotify(eventId, param1, param2);
    return result;
}
