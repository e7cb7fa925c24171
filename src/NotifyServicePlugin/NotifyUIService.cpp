#include "NotifyUIService.h"

#include <memory>
#include <utility>
#include <vector>

#include <QMetaObject>

#include "PluginContainer.h"
#include "Startup.h"
#include "SubscriptionRegistry.h"
#include "ThreadNotify.h"
#include "TraceLog.h"

namespace {

const char kPath[] = "..\\..\\src\\NotifyServicePlugin\\NotifyUIService.cpp";

void trace(const char *function, const char *message)
{
    TraceLog::stamped(kPath, function, message);
}

// Why a deferred operation refused a record that nothing could deliver.
const char kWorkerStopped[] = "Refused because the worker thread has stopped";
const char kNoContainer[] = "Refused because there is no plugin container to deliver through";

CNotifyUIService *s_instance = nullptr;

} // namespace

CNotifyUIService *CNotifyUIService::GetInstance()
{
    if (s_instance)
        return s_instance;
    try {
        s_instance = new CNotifyUIService;
    } catch (...) {
        // The host gets null and may ask again; nothing escapes into it.
    }
    return s_instance;
}

void CNotifyUIService::DestroyInstance()
{
    if (!s_instance)
        return;
    s_instance->Release();
    delete s_instance;
    s_instance = nullptr;
}

CNotifyUIService::CNotifyUIService()
    : QObject(nullptr)
{
    TraceLog::called(kPath, "CNotifyUIService");
    m_subscribeItems = nullptr;
    m_pluginContainer = Startup::GetPluginContainer();

    // Held by smart pointers until construction can no longer fail, so that
    // an exception stops and joins the worker instead of orphaning it.
    std::unique_ptr<ThreadNotify> worker(new ThreadNotify);
    std::unique_ptr<SubscriptionRegistry> registry(new SubscriptionRegistry);

    if (!m_pluginContainer || !worker) {
        trace("CNotifyUIService", "plugincontainer or threadNotify or SubscribeItem hash is null");
    } else {
        QObject::connect(worker.get(), "2PostSignal ()", this, "1onPostSignal ()", Qt::AutoConnection);
        QObject::connect(worker.get(), "2PushSignal ()", this, "1onPushSignal ()", Qt::AutoConnection);
        QObject::connect(worker.get(), "2BroadcastSignal ()", this, "1onBroadcastSignal ()",
                         Qt::AutoConnection);
    }
    m_threadNotify = worker.release();
    m_subscribeItems = registry.release();
}

CNotifyUIService::~CNotifyUIService()
{
    TraceLog::called(kPath, "~CNotifyUIService");
    // Release, always run first by DestroyInstance, has freed these.
    m_threadNotify = nullptr;
    m_subscribeItems = nullptr;
    m_pluginContainer = nullptr;
}

void CNotifyUIService::Release()
{
    delete m_threadNotify;
    delete m_subscribeItems;
    m_threadNotify = nullptr;
    m_subscribeItems = nullptr;
    m_pluginContainer = nullptr;
}

INotify *CNotifyUIService::getNotifyPlugin(QString pluginName)
{
    trace("getNotifyPlugin", "called");
    if (!m_pluginContainer) {
        trace("getNotifyPlugin", "getNotifyPlugin error ");
        return nullptr;
    }
    if (!m_pluginContainer->IsPluginExist(pluginName))
        return nullptr;
    QObject *plugin = m_pluginContainer->GetPluginObject(std::move(pluginName), 0);
    if (!plugin) {
        trace("getNotifyPlugin", "IBase plugin is null ");
        return nullptr;
    }
    return qobject_cast<INotify *>(plugin);
}

int CNotifyUIService::SendNotify(QString pluginName, int eventId, int param1, int param2)
{
    trace("SendNotify", "called");
    if (pluginName.isNull()) {
        trace("SendNotify", "SendNotify Error because plugin name is null");
        return -1;
    }
    // Moved: each copy of a name costs two atomic operations, a large part of
    // a direct delivery.
    INotify *receiver = getNotifyPlugin(std::move(pluginName));
    if (!receiver) {
        trace("SendNotify", "Plugin Name doesn't exist");
        return -1;
    }
    const int result = receiver->OnNotify(eventId, param1, param2);
    trace("SendNotify", result == 0 ? "SendNotify Success" : "SendNotify Error");
    return result;
}

bool CNotifyUIService::Subscribe(QString pluginName, int eventId)
{
    trace("Subscribe", "called");
    if (pluginName.isNull() || !m_subscribeItems) {
        trace("Subscribe", "Subscription error becuase plugin name is null");
        return false;
    }
    // After every subscriber the event has now: a push reaches them in the
    // order they subscribed.
    if (!m_subscribeItems->insert(pluginName, eventId)) {
        trace("Subscribe", "Event has already been subscribed");
        return true;
    }
    trace("Subscribe", "Event has been subscribed successfully");
    return true;
}

bool CNotifyUIService::UnSubscribe(QString pluginName, int eventId)
{
    trace("UnSubscribe", "called");
    if (pluginName.isNull() || !m_subscribeItems) {
        trace("UnSubscribe", "UnSubscription error because plugin name is null");
        return false;
    }
    // A pair is held at most once.
    if (m_subscribeItems->remove(pluginName, eventId))
        trace("UnSubscribe", "Event has been unsubscribed succeefully");
    return true;
}

// Once the worker has been told to stop or has ended, nothing would ever
// deliver a record queued now: it is refused rather than left to wait for a
// teardown that frees it.
bool CNotifyUIService::refusedForDelivery(const char *function)
{
    if (m_threadNotify && !m_threadNotify->IsStopping())
        return false;
    trace(function, kWorkerStopped);
    return true;
}

bool CNotifyUIService::PostNotify(QString pluginName, int eventId, int param1, int param2)
{
    trace("PostNotify", "called");
    if (refusedForDelivery("PostNotify"))
        return false;
    if (pluginName.isNull()) {
        trace("PostNotify", "Plugin Name is null");
        return false;
    }
    // Only tested here: delivery looks the receiver up again. Without a
    // container this refuses too.
    if (!getNotifyPlugin(pluginName)) {
        trace("PostNotify", "Plugin Name doesn't exist");
        return false;
    }
    m_postQueue.append(NotifyItem{eventId, param1, param2, std::move(pluginName)});
    m_threadNotify->WakePostWait();
    return true;
}

bool CNotifyUIService::BroadcastNotify(int eventId, int param1, int param2)
{
    trace("BroadcastNotify", "called");
    if (refusedForDelivery("BroadcastNotify"))
        return false;
    // Nobody to broadcast to, and no connection to run the slot.
    if (!m_pluginContainer) {
        trace("BroadcastNotify", kNoContainer);
        return false;
    }
    m_postQueue.append(NotifyItem{eventId, param1, param2, QString()});
    ++m_queuedBroadcasts;
    m_threadNotify->WakeBroadcastWait();
    return true;
}

bool CNotifyUIService::PushNotify(int eventId, int param1, int param2)
{
    trace("PushNotify", "called");
    if (refusedForDelivery("PushNotify"))
        return false;
    // No connection to run the slot, and no receiver to find.
    if (!m_pluginContainer) {
        trace("PushNotify", kNoContainer);
        return false;
    }
    m_pushQueue.append(PushItem{eventId, param1, param2});
    m_threadNotify->WakePushWait();
    return true;
}

void CNotifyUIService::StopThread()
{
    trace("StopThread", "called");
    if (m_threadNotify)
        m_threadNotify->WakeCloseApp();
}

void CNotifyUIService::onPostSignal()
{
    trace("onPostSignal", "called");
    runPostQueue(PostSlot, "onPostSignal");
}

void CNotifyUIService::onBroadcastSignal()
{
    trace("onBroadcastSignal", "called");
    runPostQueue(BroadcastSlot, "onBroadcastSignal");
}

void CNotifyUIService::onPushSignal()
{
    trace("onPushSignal", "called");
    runPushQueue();
}

// False when a run of the same queue is under way, which a receiver's nested
// event loop has let this slot call into: the call is put off until that run
// ends, and the worker's flag stays set, so that the records queued since
// wait for it rather than overtake the ones the run still holds.
bool CNotifyUIService::beginRun(Slot slot, bool &queueRunning)
{
    if (queueRunning) {
        m_deferredSlots |= slot;
        return false;
    }
    queueRunning = true;
    if (!m_threadNotify)
        return true;
    // From here on a record queued wakes the worker again: this run will not
    // take it.
    switch (slot) {
    case PostSlot:
        m_threadNotify->PostRunBegun();
        break;
    case PushSlot:
        m_threadNotify->PushRunBegun();
        break;
    case BroadcastSlot:
        m_threadNotify->BroadcastRunBegun();
        break;
    }
    return true;
}

void CNotifyUIService::endRun(bool &queueRunning)
{
    queueRunning = false;
    const int ofQueue = &queueRunning == &m_pushRunning ? PushSlot : PostSlot | BroadcastSlot;
    const int due = m_deferredSlots & ofQueue;
    m_deferredSlots &= ~ofQueue;
    // Through the event loop, like the worker's signals, so that it turns
    // between the runs.
    if (due & PostSlot)
        QMetaObject::invokeMethod(this, "onPostSignal", Qt::QueuedConnection);
    if (due & PushSlot)
        QMetaObject::invokeMethod(this, "onPushSignal", Qt::QueuedConnection);
    if (due & BroadcastSlot)
        QMetaObject::invokeMethod(this, "onBroadcastSignal", Qt::QueuedConnection);
}

// Posts and broadcasts share one queue and either slot may find both kinds in
// it, so each record is delivered by its own kind, whichever slot takes it.
// A run takes only the records queued when it began: what receivers queue
// meanwhile has a wake, and so a run, of its own, and the event loop turns in
// between, so that a receiver that posts to itself cannot hold it up.
void CNotifyUIService::runPostQueue(Slot slot, const char *slotName)
{
    if (!beginRun(slot, m_postRunning))
        return;
    const Alive alive(this);
    for (int left = m_postQueue.size(); left > 0 && !m_postQueue.isEmpty(); --left) {
        NotifyItem item = m_postQueue.takeFirst();
        bool goOn;
        if (!item.pluginName.isNull()) {
            goOn = deliverPost(slotName, std::move(item), alive);
        } else {
            --m_queuedBroadcasts;
            goOn = deliverBroadcast(slotName, item, alive);
        }
        if (alive.isNull())
            return;
        if (!goOn)
            break;
    }
    // A burst leaves a large allocation behind; give it back once drained.
    if (m_postQueue.isEmpty())
        m_postQueue = QList<NotifyItem>();
    endRun(m_postRunning);
}

bool CNotifyUIService::deliverPost(const char *slotName, NotifyItem item, const Alive &alive)
{
    trace(slotName, "PostNotify");
    return deliverGuarded(slotName, std::move(item.pluginName), item.eventId, item.param1,
                          item.param2, alive);
}

// False when the run must stop: no container, or nobody to broadcast to. The
// record is then dropped and those behind it wait for the next run. False as
// well once a receiver has destroyed the service.
bool CNotifyUIService::deliverBroadcast(const char *slotName, const NotifyItem &item,
                                        const Alive &alive)
{
    trace(slotName, "BraodNotify");
    if (!m_pluginContainer)
        return false;
    QStringList names;
    try {
        names = m_pluginContainer->GetPluginNameList();
    } catch (...) {
        trace(slotName, "Delivery threw an exception");
        return true;
    }
    if (names.isEmpty())
        return false;
    for (const QString &name : std::as_const(names)) {
        if (!deliverGuarded(slotName, name, item.eventId, item.param1, item.param2, alive))
            return false;
    }
    return true;
}

void CNotifyUIService::runPushQueue()
{
    if (!beginRun(PushSlot, m_pushRunning))
        return;
    if (!m_subscribeItems || m_pushQueue.isEmpty() || m_subscribeItems->isEmpty()) {
        trace("onPushSignal", "Queue is empty");
        endRun(m_pushRunning);
        return;
    }
    const Alive alive(this);
    // Collected before the first call of each record, so that receivers
    // editing their subscriptions affect only the records after it. One
    // buffer for the run: its room is reused from record to record.
    std::vector<QString> receivers;
    for (int left = m_pushQueue.size(); left > 0 && !m_pushQueue.isEmpty(); --left) {
        const PushItem item = m_pushQueue.takeFirst();
        m_subscribeItems->subscribersOf(item.eventId, receivers);
        for (QString &name : receivers) {
            if (!deliverGuarded("onPushSignal", std::move(name), item.eventId, item.param1,
                                item.param2, alive))
                return;
        }
    }
    if (m_pushQueue.isEmpty())
        m_pushQueue = QList<PushItem>();
    endRun(m_pushRunning);
}

// An exception must not unwind through the event loop, which would end the
// host: the one delivery is dropped and the run goes on. False when the
// receiver destroyed the service (a destroy event sent from inside OnNotify):
// the run must end at once without touching it, and what it still held goes
// undelivered, as at any teardown.
bool CNotifyUIService::deliverGuarded(const char *slotName, QString pluginName, int eventId,
                                      int param1, int param2, const Alive &alive)
{
    try {
        SendNotify(std::move(pluginName), eventId, param1, param2);
    } catch (...) {
        trace(slotName, "Delivery threw an exception");
    }
    return !alive.isNull();
}
