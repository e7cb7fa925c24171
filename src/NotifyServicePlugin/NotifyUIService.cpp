#include "NotifyUIService.h"

#include <memory>
#include <utility>

#include <QEvent>
#include <QPointer>
#include <QThread>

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
// is locked, and a trace line would claim a call that never happened.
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
    qWarning("CNotifyUIService::%s: Current thread (%p) is not the service's thread (%p). "
             "The call is refused.",
             operation, static_cast<void *>(current), static_cast<void *>(own));
    return false;
}

INotify *CNotifyUIService::getNotifyPlugin(QString pluginName)
{
    if (!isOwnThread("getNotifyPlugin"))
        return nullptr;
    return findReceiver(std::move(pluginName));
}

INotify *CNotifyUIService::findReceiver(QString pluginName)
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
    if (!isOwnThread("SendNotify"))
        return -1;
    trace("SendNotify", "called");
    if (pluginName.isNull()) {
        trace("SendNotify", "SendNotify Error because plugin name is null");
        return -1;
    }
    // Moved: each copy of a name costs two atomic operations, a large part of
    // a direct delivery.
    INotify *receiver = findReceiver(std::move(pluginName));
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
    if (!isOwnThread("Subscribe"))
        return false;
    trace("Subscribe", "called");
    if (pluginName.isNull() || !m_subscribeItems) {
        trace("Subscribe", "Subscription error becuase plugin name is null");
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

bool CNotifyUIService::UnSubscribe(QString pluginName, int eventId)
{
    if (!isOwnThread("UnSubscribe"))
        return false;
    trace("UnSubscribe", "called");
    if (pluginName.isNull() || !m_subscribeItems) {
        trace("UnSubscribe", "UnSubscription error because plugin name is null");
        return false;
    }
    for (auto removed = m_subscribeItems->remove(pluginName, eventId); removed > 0; --removed)
        trace("UnSubscribe", "Event has been unsubscribed succeefully");
    return true;
}

bool CNotifyUIService::PostNotify(QString pluginName, int eventId, int param1, int param2)
{
    if (!isOwnThread("PostNotify"))
        return false;
    trace("PostNotify", "called");
    if (pluginName.isNull()) {
        trace("PostNotify", "Plugin Name is null");
        return false;
    }
    // Only tested here: delivery looks the receiver up again.
    if (!findReceiver(pluginName)) {
        trace("PostNotify", "Plugin Name doesn't exist");
        return false;
    }
    m_postQueue.append(NotifyItem{eventId, param1, param2, std::move(pluginName)});
    if (m_threadNotify)
        m_threadNotify->WakePostWait();
    return true;
}

bool CNotifyUIService::BroadcastNotify(int eventId, int param1, int param2)
{
    if (!isOwnThread("BroadcastNotify"))
        return false;
    trace("BroadcastNotify", "called");
    m_postQueue.append(NotifyItem{eventId, param1, param2, QString()});
    if (m_threadNotify)
        m_threadNotify->WakeBroadcastWait();
    return true;
}

bool CNotifyUIService::PushNotify(int eventId, int param1, int param2)
{
    if (!isOwnThread("PushNotify"))
        return false;
    trace("PushNotify", "called");
    m_pushQueue.append(PushItem{eventId, param1, param2});
    if (m_threadNotify)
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
    drainPostQueue("onPostSignal");
}

void CNotifyUIService::onBroadcastSignal()
{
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
    return deliverGuarded(slotName, std::move(item.pluginName), item.eventId, item.param1, item.param2);
}

// False when the run must stop: no container, or nobody to broadcast to. The
// record is then dropped and those behind it wait for the next run. False as
// well once a receiver has destroyed the service.
bool CNotifyUIService::deliverBroadcast(const char *slotName, const NotifyItem &item)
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
        if (!deliverGuarded(slotName, name, item.eventId, item.param1, item.param2))
            return false;
    }
    return true;
}

void CNotifyUIService::onPushSignal()
{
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
        for (const QString &name : receivers) {
            if (!deliverGuarded("onPushSignal", name, item.eventId, item.param1, item.param2))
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
bool CNotifyUIService::deliverGuarded(const char *slotName, QString pluginName,
                                      int eventId, int param1, int param2)
{
    const QPointer<CNotifyUIService> alive(this);
    try {
        SendNotify(std::move(pluginName), eventId, param1, param2);
    } catch (...) {
        trace(slotName, "Delivery threw an exception");
    }
    return !alive.isNull();
}
