#ifndef COUNTINGRECEIVER_H
#define COUNTINGRECEIVER_H

#include <QObject>

#include "INotify.h"

// A receiving plugin's root object that only counts what it gets, into a
// counter it may share with other receivers; a record of kSlowEvent costs it
// param2 microseconds more, and one of kMarkEvent notes how many had come
// before it.
class CountingReceiver : public QObject, public INotify
{
    Q_OBJECT
    Q_INTERFACES(INotify)

public:
    enum { kSlowEvent = -1, kMarkEvent = -2 };

    explicit CountingReceiver(qint64 *delivered, QObject *parent = nullptr);

    int OnNotify(int eventId, int param1, int param2) override;

    // Deliveries before the last record of kMarkEvent; -1 before one came.
    qint64 markedAt = -1;

private:
    Q_DISABLE_COPY(CountingReceiver)

    qint64 *m_delivered;
};

#endif // COUNTINGRECEIVER_H
