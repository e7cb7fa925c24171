#include "TestReceiver.h"

#include <QPointer>

TestReceiver::TestReceiver(int result, QObject *parent)
    : QObject(parent)
    , result(result)
{
}

int TestReceiver::OnNotify(int eventId, int param1, int param2)
{
    deliveries.append(Delivery{eventId, param1, param2, QThread::currentThread()});
    if (!onNotify)
        return result;
    // The hook may delete this receiver: it runs from a copy, and nothing of
    // the receiver is read once it has gone.
    const QPointer<TestReceiver> alive(this);
    const int answer = result;
    const auto hook = onNotify;
    hook(eventId, param1, param2);
    return alive ? result : answer;
}
