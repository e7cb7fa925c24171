#ifndef SERVICEFIXTURE_H
#define SERVICEFIXTURE_H

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "CountingContainer.h"
#include "TraceCapture.h"

class CNotifyUIService;
class TestReceiver;
class ThreadNotify;

// A fresh service per test, over a counting container that holds named
// receivers which log every delivery. A test class derives from it and calls
// initService and cleanupService from its init and cleanup.
class ServiceFixture : public QObject
{
    Q_OBJECT

public:
    // How a notification travels: through one of the queues, or at once.
    enum Kind { Post, Broadcast, Push, Send };
    Q_ENUM(Kind)

    // Generous: the sanitizer builds are slow, the thread checker's most,
    // and a bound only matters on failure.
    static constexpr int kTimeout = 30000;

    static QString line(const char *function, const char *message);
    // The slot that drains the queue of kind; null for Send.
    static const char *slotOf(Kind kind);
    // The lines of an accepted enqueue of kind.
    static QStringList enqueueLines(Kind kind);

protected:
    void initService();
    void cleanupService();

    void createService();
    TestReceiver *addReceiver(const QString &name);
    void addPlain(const QString &name);
    // Hands the plugin of that name over to the caller, which must see to
    // its end; the container still holds it.
    QObject *takePlugin(const QString &name);
    // Sends (checking for 0) or enqueues; Post and Send go to target.
    void deliver(Kind kind, const QString &target, int eventId, int param1 = 0);
    // The deferred operation of kind (not Send); whether it accepted.
    bool enqueue(Kind kind, const QString &target, int eventId, int param1 = 0);
    // What name received, as "<eventId> <param1> <param2>", in order.
    QStringList received(const QString &name) const;
    QStringList serviceLines() const;
    // The service's lines without the slots' entry lines, whose number
    // depends on how the worker's wakes coalesced.
    QStringList recordLines() const;
    // Afterwards only the runs that runSlot starts take records, each in one
    // slice: the worker goes on, but its signals no longer reach the
    // service.
    void detachSlots();
    // A run of a slot from the event loop, as the worker's signal would
    // start it.
    void runSlot(const char *slot);
    // Returns once every event posted to this thread before the call has run.
    void processPostedEvents();

    std::unique_ptr<TraceCapture> m_trace;
    std::unique_ptr<CountingContainer> m_container;
    std::vector<std::unique_ptr<QObject>> m_plugins;
    // Run inside a receiver's OnNotify, after its delivery is logged.
    std::map<QString, std::function<void(int eventId, int param1)>> m_hooks;
    // Every delivery as "<name> <eventId> <param1> <param2>", in call order.
    QStringList m_log;
    CNotifyUIService *m_service = nullptr;
    // The service's worker, known by the thread that writes its lines.
    ThreadNotify *m_worker = nullptr;

private:
    int m_markersRun = 0;
};

#endif // SERVICEFIXTURE_H
