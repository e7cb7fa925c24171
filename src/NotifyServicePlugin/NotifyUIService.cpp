#include "NotifyUIService.h"

#include <memory>
#include <utility>

#include <QEvent>
#include <QPointer>
#include <QThread>

#include <exception>

#include "ModuleReference.h"
#include "PluginContainer.h"
#include "Startup.h"
#include "ThreadNotify.h"
#include "TraceLog.h"

namespace {

const char kPath[] = "..\\..\\src\\NotifyServicePlugin\\NotifyUIService.cpp";

void trace(const char *function, const char *message)
{
    TraceLog::stamped(kPath, function, message);
}

CNotifyUIService *s_instance = nullptr;

void refuse(const char **refusal, const char *why)
{
    if (refusal)
        *refusal = why;
}

// Called inside a catch block: what is known of the exception in flight.
QString currentExceptionText()
{
    try {
        throw;
    } catch (const std::exception &error) {
        return QString::fromLocal8Bit(error.what());
    } catch (...) {
        return QStringLiteral("exception of unknown type");
    }
}

qint64 waitedUs(qint64 acceptedUs)
{
    return acceptedUs < 0 ? -1 : TrafficHub::monotonicUs() - acceptedUs;
}

} // namespace

CNotifyUIService *CNotifyUIService::GetInstance()
{
    if (s_instance)
        return s_instance;
    try {
        s_instance = new CNotifyUIService;
    } catch (...) {
        // The host gets null and may ask again; nothing escapes into it.
        return nullptr;
    }
    // The worker and queued slot calls run this module's code for as long as
    // the service lives, whether or not the host keeps the library loaded.
    ModuleReference::hold();
    return s_instance;
}

void CNotifyUIService::DestroyInstance()
{
    if (s_instance)
        s_instance->publishDestroy();
    // An observer may have destroyed it while it heard of the destroy.
    if (s_instance) {
        s_instance->Release();
        delete s_instance;
        s_instance = nullptr;
    }
    // Also after the host deleted the service itself. The host reaches this
    // through its plugin object, so it still holds the library: this is never
    // the last reference, and the code returned to stays mapped.
    ModuleReference::drop();
}

CNotifyUIService::CNotifyUIService()
    : QObject(nullptr)
    , m_threadId(QThread::currentThreadId())
{
    TraceLog::called(kPath, "CNotifyUIService");
    m_subscribeItems = nullptr;
    m_pluginContainer = Startup::GetPluginContainer();

    // Held by smart pointers until construction can no longer fail, so that
    // an exception stops and joins the worker instead of orphaning it.
    std::unique_ptr<ThreadNotify> worker(new ThreadNotify);
    std::unique_ptr<QMultiHash<QString, int>> registry(new QMultiHash<QString, int>);

    if (!m_pluginContainer || !worker) {
        trace("CNotifyUIService", "plugincontainer or threadNotify or SubscribeItem hash is null");
    } else {
        QObject::connect(worker.get(), "2PostSignal ()", this, "1onPostSignal ()", Qt::AutoConnection);
        QObject::connect(worker.get(), "2PushSignal ()", this, "1onPushSignal ()", Qt::AutoConnection);
        QObject::connect(worker.get(), "2BroadcastSignal ()", this, "1onBroadcastSignal ()",
                         Qt::AutoConnection);
    }
    // Only now: the new thread reads the worker's connections (its started
    // signal), so none may be made once it runs.
    worker->start(QThread::InheritPriority);
    m_threadNotify = worker.release();
    m_subscribeItems = registry.release();
}

bool CNotifyUIService::event(QEvent *event)
{
    // Sent just before a move to another thread: from now on only the exact
    // test holds.
    if (event->type() == QEvent::ThreadChange)
        m_threadId = nullptr;
    return QObject::event(event);
}

CNotifyUIService::~CNotifyUIService()
{
    // A host may delete the service itself, or through a parent it gave it:
    // the worker must still be joined and the registry freed, in the order
    // DestroyInstance gives them, and the singleton must not dangle.
    Release();
    if (s_instance == this)
        s_instance = nullptr;
    TraceLog::called(kPath, "~CNotifyUIService");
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

// Qt's own manner for an object used from the wrong thread: a warning naming
// both threads, and the call refused before it touches anything. Nothing here
// is locked, and a trace line or a traffic event would claim a call that
// never happened.
bool CNotifyUIService::isOwnThread(const char *operation) const
{
    // The thread's id is one load on most platforms, while asking Qt for both
    // threads costs two calls into QtCore on every operation.
    if (Q_LIKELY(QThread::currentThreadId() == m_threadId))
        return true;
    QThread *current = QThread::currentThread();
    QThread *own = thread();
    if (current == own)
        return true;
    qCWarning(notifyTrace,
              "CNotifyUIService::%s: Current thread (%p) is not the service's thread (%p). "
              "The call is refused.",
              operation, static_cast<void *>(current), static_cast<void *>(own));
    return false;
}

INotify *CNotifyUIService::getNotifyPlugin(QString pluginName)
{
    if (!isOwnThread("getNotifyPlugin"))
        return nullptr;
    return lookUp(std::move(pluginName), nullptr);
}

INotify *CNotifyUIService::lookUp(QString pluginName, const char **refusal)
{
    trace("getNotifyPlugin", "called");
    if (!m_pluginContainer) {
        trace("getNotifyPlugin", "getNotifyPlugin error ");
        refuse(refusal, "no plugin container");
        return nullptr;
    }
    if (!m_pluginContainer->IsPluginExist(pluginName)) {
        refuse(refusal, "unknown plugin");
        return nullptr;
    }
    QObject *plugin = m_pluginContainer->GetPluginObject(std::move(pluginName), 0);
    if (!plugin) {
        trace("getNotifyPlugin", "IBase plugin is null ");
        refuse(refusal, "no plugin object");
        return nullptr;
    }
    INotify *receiver = qobject_cast<INotify *>(plugin);
    if (!receiver)
        refuse(refusal, "not a receiver");
    return receiver;
}

// Each public operation makes one test for the traffic; the work is the same
// either way.
bool CNotifyUIService::Subscribe(QString pluginName, int eventId)
{
    if (!isOwnThread("Subscribe"))
        return false;
    if (Q_LIKELY(!m_traffic.isActive()))
        return subscribe(pluginName, eventId, nullptr);
    return observe(NotifyTrafficEvent::Subscribe, pluginName, eventId, 0, 0, -1,
                   [&](const char **refusal) { return subscribe(pluginName, eventId, refusal); });
}

bool CNotifyUIService::UnSubscribe(QString pluginName, int eventId)
{
    if (!isOwnThread("UnSubscribe"))
        return false;
    if (Q_LIKELY(!m_traffic.isActive()))
        return unSubscribe(pluginName, eventId, nullptr);
    return observe(NotifyTrafficEvent::UnSubscribe, pluginName, eventId, 0, 0, -1,
                   [&](const char **refusal) { return unSubscribe(pluginName, eventId, refusal); });
}

int CNotifyUIService::SendNotify(QString pluginName, int eventId, int param1, int param2)
{
    if (!isOwnThread("SendNotify"))
        return -1;
    if (Q_LIKELY(!m_traffic.isActive()))
        return sendNotify(std::move(pluginName), eventId, param1, param2, nullptr);
    return observe(NotifyTrafficEvent::Send, pluginName, eventId, param1, param2, -1,
                   [&](const char **refusal) {
                       return sendNotify(pluginName, eventId, param1, param2, refusal);
                   });
}

bool CNotifyUIService::PostNotify(QString pluginName, int eventId, int param1, int param2)
{
    if (!isOwnThread("PostNotify"))
        return false;
    if (Q_LIKELY(!m_traffic.isActive()))
        return postNotify(std::move(pluginName), eventId, param1, param2, -1, nullptr);
    return observe(NotifyTrafficEvent::Post, pluginName, eventId, param1, param2, -1,
                   [&](const char **refusal) {
                       return postNotify(pluginName, eventId, param1, param2,
                                         TrafficHub::monotonicUs(), refusal);
                   });
}

bool CNotifyUIService::BroadcastNotify(int eventId, int param1, int param2)
{
    if (!isOwnThread("BroadcastNotify"))
        return false;
    if (Q_LIKELY(!m_traffic.isActive()))
        return broadcastNotify(eventId, param1, param2, -1);
    return observe(NotifyTrafficEvent::Broadcast, QString(), eventId, param1, param2, -1,
                   [&](const char **) {
                       return broadcastNotify(eventId, param1, param2, TrafficHub::monotonicUs());
                   });
}

bool CNotifyUIService::PushNotify(int eventId, int param1, int param2)
{
    if (!isOwnThread("PushNotify"))
        return false;
    if (Q_LIKELY(!m_traffic.isActive()))
        return pushNotify(eventId, param1, param2, -1);
    return observe(NotifyTrafficEvent::Push, QString(), eventId, param1, param2, -1,
                   [&](const char **) {
                       return pushNotify(eventId, param1, param2, TrafficHub::monotonicUs());
                   });
}

void CNotifyUIService::StopThread()
{
    // Observers hear only of what happens in the service's thread.
    if (QThread::currentThread() != thread() || Q_LIKELY(!m_traffic.isActive())) {
        stopThread();
        return;
    }
    observe(NotifyTrafficEvent::Stop, QString(), 0, 0, 0, -1, [&](const char **) {
        stopThread();
        return m_threadNotify != nullptr;
    });
}

template <typename Operation>
auto CNotifyUIService::observe(Kind kind, const QString &pluginName, int eventId, int param1,
                               int param2, qint64 acceptedUs, Operation operation)
        -> decltype(operation(nullptr))
{
    NotifyTrafficEvent event;
    event.kind = kind;
    event.pluginName = pluginName;
    event.eventId = eventId;
    event.param1 = param1;
    event.param2 = param2;
    event.queuedUs = waitedUs(acceptedUs);
    // A receiver may destroy the service inside the operation.
    const QPointer<CNotifyUIService> alive(this);
    const char *refusal = nullptr;
    decltype(operation(nullptr)) result;
    try {
        result = operation(&refusal);
    } catch (...) {
        if (alive) {
            event.outcome = NotifyTrafficEvent::Threw;
            event.result = -1;
            event.reason = currentExceptionText();
            m_traffic.publish(event);
        }
        throw;
    }
    if (!alive)
        return result;
    event.result = int(result);
    if (refusal) {
        event.outcome = NotifyTrafficEvent::Refused;
        event.reason = QLatin1String(refusal);
    }
    m_traffic.publish(event);
    return result;
}

bool CNotifyUIService::publishDropped(Kind kind, int eventId, int param1, int param2,
                                      qint64 acceptedUs, NotifyTrafficEvent::Outcome outcome,
                                      const QString &reason)
{
    NotifyTrafficEvent event;
    event.kind = kind;
    event.outcome = outcome;
    event.eventId = eventId;
    event.param1 = param1;
    event.param2 = param2;
    event.result = -1;
    event.queuedUs = waitedUs(acceptedUs);
    event.reason = reason;
    const QPointer<CNotifyUIService> alive(this);
    m_traffic.publish(event);
    return !alive.isNull();
}

void CNotifyUIService::publishDestroy()
{
    if (m_destroying || Q_LIKELY(!m_traffic.isActive()))
        return;
    m_destroying = true;
    NotifyTrafficEvent event;
    event.kind = NotifyTrafficEvent::Destroy;
    event.result = 1;
    m_traffic.publish(event);
}

QList<NotifySubscription> CNotifyUIService::Subscriptions()
{
    QList<NotifySubscription> all;
    if (!isOwnThread("Subscriptions"))
        return all;
    if (!m_subscribeItems)
        return all;
    // The order subscribersOf walks, so the order a push delivers in.
    for (auto it = m_subscribeItems->cbegin(), end = m_subscribeItems->cend(); it != end; ++it)
        all.append(NotifySubscription{it.key(), it.value()});
    return all;
}

NotifyQueueState CNotifyUIService::QueueState()
{
    NotifyQueueState state;
    if (!isOwnThread("QueueState"))
        return state;
    for (const NotifyItem &item : std::as_const(m_postQueue)) {
        if (item.pluginName.isNull())
            ++state.broadcasts;
        else
            ++state.posts;
    }
    state.pushes = int(m_pushQueue.size());
    if (m_threadNotify) {
        const ThreadNotify::Status worker = m_threadNotify->CurrentStatus();
        state.workerRunning = worker.running;
        state.runScheduled = worker.runOnTheWay;
    }
    return state;
}

void CNotifyUIService::AddTrafficObserver(INotifyTrafficObserver *observer)
{
    if (!isOwnThread("AddTrafficObserver"))
        return;
    m_traffic.addObserver(observer);
}

void CNotifyUIService::RemoveTrafficObserver(INotifyTrafficObserver *observer)
{
    if (!isOwnThread("RemoveTrafficObserver"))
        return;
    m_traffic.removeObserver(observer);
}

int CNotifyUIService::sendNotify(QString pluginName, int eventId, int param1, int param2,
                                 const char **refusal)
{
    trace("SendNotify", "called");
    if (pluginName.isNull()) {
        trace("SendNotify", "SendNotify Error because plugin name is null");
        refuse(refusal, "null name");
        return -1;
    }
    // Moved: each copy of a name costs two atomic operations, a large part of
    // a direct delivery.
    INotify *receiver = lookUp(std::move(pluginName), refusal);
    if (!receiver) {
        trace("SendNotify", "Plugin Name doesn't exist");
        return -1;
    }
    const int result = receiver->OnNotify(eventId, param1, param2);
    trace("SendNotify", result == 0 ? "SendNotify Success" : "SendNotify Error");
    return result;
}

bool CNotifyUIService::subscribe(const QString &pluginName, int eventId, const char **refusal)
{
    trace("Subscribe", "called");
    if (pluginName.isNull() || !m_subscribeItems) {
        trace("Subscribe", "Subscription error becuase plugin name is null");
        refuse(refusal, pluginName.isNull() ? "null name" : "no registry");
        return false;
    }
    if (m_subscribeItems->contains(pluginName, eventId)) {
        trace("Subscribe", "Event has already been subscribed");
        return true;
    }
    // Placed ahead of the name's older entries: the newest comes first.
    m_subscribeItems->insert(pluginName, eventId);
    trace("Subscribe", "Event has been subscribed successfully");
    return true;
}

bool CNotifyUIService::unSubscribe(const QString &pluginName, int eventId, const char **refusal)
{
    trace("UnSubscribe", "called");
    if (pluginName.isNull() || !m_subscribeItems) {
        trace("UnSubscribe", "UnSubscription error because plugin name is null");
        refuse(refusal, pluginName.isNull() ? "null name" : "no registry");
        return false;
    }
    for (auto removed = m_subscribeItems->remove(pluginName, eventId); removed > 0; --removed)
        trace("UnSubscribe", "Event has been unsubscribed succeefully");
    return true;
}

bool CNotifyUIService::postNotify(QString pluginName, int eventId, int param1, int param2,
                                  qint64 acceptedUs, const char **refusal)
{
    trace("PostNotify", "called");
    if (pluginName.isNull()) {
        trace("PostNotify", "Plugin Name is null");
        refuse(refusal, "null name");
        return false;
    }
    // Only tested here: delivery looks the receiver up again.
    if (!lookUp(pluginName, refusal)) {
        trace("PostNotify", "Plugin Name doesn't exist");
        return false;
    }
    m_postQueue.append(NotifyItem{eventId, param1, param2, std::move(pluginName), acceptedUs});
    if (m_threadNotify)
        m_threadNotify->WakePostWait();
    return true;
}

bool CNotifyUIService::broadcastNotify(int eventId, int param1, int param2, qint64 acceptedUs)
{
    trace("BroadcastNotify", "called");
    m_postQueue.append(NotifyItem{eventId, param1, param2, QString(), acceptedUs});
    if (m_threadNotify)
        m_threadNotify->WakeBroadcastWait();
    return true;
}

bool CNotifyUIService::pushNotify(int eventId, int param1, int param2, qint64 acceptedUs)
{
    trace("PushNotify", "called");
    m_pushQueue.append(PushItem{eventId, param1, param2, acceptedUs});
    if (m_threadNotify)
        m_threadNotify->WakePushWait();
    return true;
}

void CNotifyUIService::stopThread()
{
    trace("StopThread", "called");
    if (m_threadNotify)
        m_threadNotify->WakeCloseApp();
}

void CNotifyUIService::onPostSignal()
{
    if (m_threadNotify)
        m_threadNotify->RunStarted();
    trace("onPostSignal", "called");
    drainPostQueue("onPostSignal");
}

void CNotifyUIService::onBroadcastSignal()
{
    if (m_threadNotify)
        m_threadNotify->RunStarted();
    trace("onBroadcastSignal", "called");
    drainPostQueue("onBroadcastSignal");
}

// Posts and broadcasts share one queue and either slot may find both kinds in
// it, so each record is delivered by its own kind, whichever slot takes it.
void CNotifyUIService::drainPostQueue(const char *slotName)
{
    while (!m_postQueue.isEmpty()) {
        NotifyItem item = m_postQueue.takeFirst();
        if (!item.pluginName.isNull()) {
            if (!deliverPost(slotName, std::move(item)))
                return;
            continue;
        }
        if (!deliverBroadcast(slotName, item))
            return;
    }
    // A burst leaves a large allocation behind; give it back once drained.
    m_postQueue = QList<NotifyItem>();
}

bool CNotifyUIService::deliverPost(const char *slotName, NotifyItem item)
{
    trace(slotName, "PostNotify");
    return deliverGuarded(slotName, NotifyTrafficEvent::DeliverPost, std::move(item.pluginName),
                          item.eventId, item.param1, item.param2, item.acceptedUs);
}

// False when the run must stop: no container, or nobody to broadcast to. The
// record is then dropped and those behind it wait for the next run. False as
// well once a receiver has destroyed the service.
bool CNotifyUIService::deliverBroadcast(const char *slotName, const NotifyItem &item)
{
    trace(slotName, "BraodNotify");
    const Kind kind = NotifyTrafficEvent::DeliverBroadcast;
    if (!m_pluginContainer) {
        dropped(kind, item, "no plugin container");
        return false;
    }
    QStringList names;
    try {
        names = m_pluginContainer->GetPluginNameList();
    } catch (...) {
        trace(slotName, "Delivery threw an exception");
        if (m_traffic.isActive())
            return publishDropped(kind, item.eventId, item.param1, item.param2, item.acceptedUs,
                                  NotifyTrafficEvent::Threw, currentExceptionText());
        return true;
    }
    if (names.isEmpty()) {
        dropped(kind, item, "no plugins");
        return false;
    }
    for (const QString &name : std::as_const(names)) {
        if (!deliverGuarded(slotName, kind, name, item.eventId, item.param1, item.param2,
                            item.acceptedUs))
            return false;
    }
    return true;
}

void CNotifyUIService::onPushSignal()
{
    if (m_threadNotify)
        m_threadNotify->RunStarted();
    trace("onPushSignal", "called");
    if (!m_subscribeItems || m_pushQueue.isEmpty() || m_subscribeItems->isEmpty()) {
        trace("onPushSignal", "Queue is empty");
        return;
    }
    while (!m_pushQueue.isEmpty()) {
        const PushItem item = m_pushQueue.takeFirst();
        // Collected before the first call, so that receivers editing their
        // subscriptions affect only the records after this one.
        const QStringList receivers = subscribersOf(item.eventId);
        if (receivers.isEmpty() && !dropped(NotifyTrafficEvent::DeliverPush, item, "no subscribers"))
            return;
        for (const QString &name : receivers) {
            if (!deliverGuarded("onPushSignal", NotifyTrafficEvent::DeliverPush, name, item.eventId,
                                item.param1, item.param2, item.acceptedUs))
                return;
        }
    }
    m_pushQueue = QList<PushItem>();
}

QStringList CNotifyUIService::subscribersOf(int eventId) const
{
    QStringList names;
    if (!m_subscribeItems)
        return names;
    for (auto it = m_subscribeItems->cbegin(), end = m_subscribeItems->cend(); it != end; ++it) {
        if (it.value() == eventId)
            names.append(it.key());
    }
    return names;
}

// An exception must not unwind through the event loop, which would end the
// host: the one delivery is dropped and the run goes on. False when the
// receiver destroyed the service (a destroy event sent from inside OnNotify):
// the run must end at once without touching it, and what it still held goes
// undelivered, as at any teardown.
bool CNotifyUIService::deliverGuarded(const char *slotName, Kind kind, QString pluginName,
                                      int eventId, int param1, int param2, qint64 acceptedUs)
{
    const QPointer<CNotifyUIService> alive(this);
    try {
        if (Q_LIKELY(!m_traffic.isActive())) {
            sendNotify(std::move(pluginName), eventId, param1, param2, nullptr);
        } else {
            observe(kind, pluginName, eventId, param1, param2, acceptedUs,
                    [&](const char **refusal) {
                        return sendNotify(pluginName, eventId, param1, param2, refusal);
                    });
        }
    } catch (...) {
        trace(slotName, "Delivery threw an exception");
    }
    return !alive.isNull();
}
