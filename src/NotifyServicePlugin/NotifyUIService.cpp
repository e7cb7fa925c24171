#include "NotifyUIService.h"

#include <memory>
#include <utility>

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QVariant>

#include <exception>

#include "ModuleReference.h"
#include "NotifyPoster.h"
#include "OwnedName.h"
#include "PluginContainer.h"
#include "ServiceClaim.h"
#include "Startup.h"
#include "SubscriptionRegistry.h"
#include "ThreadNotify.h"
#include "TraceLog.h"

namespace {

void trace(const char *function, const char *message)
{
    TraceLog::stamped(TraceLog::ServicePath, function, message);
}

CNotifyUIService *s_instance = nullptr;
// Teardowns under way: DestroyInstance's, and a service's destruction until
// its destroyed() handlers have returned.
int s_teardowns = 0;
// The module reference taken for the services; given back by the destroy
// event.
bool s_holdsModule = false;

// A teardown under way, from its first step to its last: the claim is given
// back once the last one ends without a service.
class Teardown
{
public:
    Teardown() { begin(); }
    ~Teardown() { end(); }

    static void begin() { ++s_teardowns; }
    static void end()
    {
        if (--s_teardowns == 0 && !s_instance)
            ServiceClaim::give();
    }

private:
    Q_DISABLE_COPY(Teardown)
};

// Where the service's thread is in a chain of causes: the depth of the send
// or delivery whose OnNotify runs (0 outside any), its id and that of the
// queueing operation under way while the traffic is watched (0 otherwise).
// Outside the service, so that a receiver that destroys the service inside
// its call leaves nothing to write into freed memory on the way out.
struct CauseContext
{
    int depth = 0;
    qint64 handling = 0;
    qint64 operation = 0;
    // The event observe is making, while it runs its operation: a send or
    // delivery times its receiver's call into it, a queueing operation takes
    // its time as the record's acceptance. Null otherwise.
    NotifyTrafficEvent *observed = nullptr;
};
CauseContext s_cause;

// Sets a field of s_cause for a scope, exceptions included.
template <typename T>
class ScopedCause
{
public:
    ScopedCause(T &field, T value)
        : m_field(field)
        , m_outer(field)
    {
        field = value;
    }
    ~ScopedCause() { m_field = m_outer; }

private:
    Q_DISABLE_COPY(ScopedCause)

    T &m_field;
    const T m_outer;
};

// The depth of what is made now: one more than the call it is made in.
int nextDepth()
{
    return s_cause.depth < CauseTracker::DepthCap ? s_cause.depth + 1 : int(CauseTracker::DepthCap);
}

// When the operation under observation began: a queued record's acceptance.
qint64 observedUs()
{
    return s_cause.observed ? s_cause.observed->timeUs : TrafficHub::monotonicUs();
}

// Times a watched receiver's call into its event: when OnNotify began (and
// so how long its record waited since acceptedUs) and how long it ran, a
// throw included. Given no event, it does nothing, and a plain call inlined
// with none keeps no trace of it.
class HandlerClock
{
public:
    HandlerClock(NotifyTrafficEvent *event, qint64 acceptedUs)
        : m_event(event)
    {
        if (m_event)
            TrafficHub::stamp(*m_event, acceptedUs, TrafficHub::monotonicUs());
    }
    ~HandlerClock()
    {
        if (m_event)
            m_event->handlerUs = TrafficHub::monotonicUs() - m_event->timeUs;
    }

private:
    Q_DISABLE_COPY(HandlerClock)

    NotifyTrafficEvent *const m_event;
};

bool isHandling(NotifyTrafficEvent::Kind kind)
{
    switch (kind) {
    case NotifyTrafficEvent::Send:
    case NotifyTrafficEvent::DeliverPost:
    case NotifyTrafficEvent::DeliverBroadcast:
    case NotifyTrafficEvent::DeliverPush:
        return true;
    default:
        return false;
    }
}

bool isQueueing(NotifyTrafficEvent::Kind kind)
{
    return kind == NotifyTrafficEvent::Post || kind == NotifyTrafficEvent::Broadcast
        || kind == NotifyTrafficEvent::Push;
}

// Why a deferred operation refused a record that nothing could deliver.
const char kWorkerStopped[] = "Refused because the worker thread has stopped";
const char kNoContainer[] = "Refused because there is no plugin container to deliver through";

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

// A host may return from main with the service alive. Its worker must then
// end while the application object is being destroyed: left running into the
// process's exit, a worker that wakes there (the application is closing)
// writes its last line through Qt's logging after Qt's own statics are gone,
// and crashes the exit.
void endWorkerWithTheApplication()
{
    if (s_instance)
        s_instance->EndWorker();
}

// Names the service of the moment on the application object (see
// NOTIFY_SERVICE_PROPERTY); only from the application's thread, which owns it.
// An integer, and no value at all once gone: a QVariant of a QObject * would
// carry a type description of this module's own, left dangling in the
// application object once the module is unloaded.
void announce(QObject *service, QObject *expected)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application || application->thread() != QThread::currentThread())
        return;
    const quintptr current = quintptr(application->property(NOTIFY_SERVICE_PROPERTY).toULongLong());
    if (current != quintptr(expected))
        return;
    application->setProperty(NOTIFY_SERVICE_PROPERTY,
                             service ? QVariant(qulonglong(quintptr(service))) : QVariant());
}

} // namespace

CNotifyUIService *CNotifyUIService::GetInstance()
{
    // Not the dying one, nor a second service beside it: a new one made now
    // would be cleared, or left running, by the teardown under way.
    if (Q_UNLIKELY(s_teardowns > 0)) {
        qCWarning(notifyWarnings, "The notification service is being destroyed: none is handed "
                                  "out until its teardown has ended");
        return nullptr;
    }
    if (s_instance)
        return s_instance;
    const QString owner = ServiceClaim::heldElsewhere();
    if (!owner.isNull()) {
        qCWarning(notifyWarnings,
                  "%s starts no notification service: the process's one is run by %s, another "
                  "copy of this plugin",
                  qUtf8Printable(ModuleReference::fileName()), qUtf8Printable(owner));
        return nullptr;
    }
    try {
        s_instance = new CNotifyUIService;
    } catch (...) {
        // The host gets null and may ask again; nothing escapes into it.
        return nullptr;
    }
    ServiceClaim::take();
    // The worker and queued slot calls run this module's code for as long as
    // the service lives, whether or not the host keeps the library loaded.
    // One hold for every service made until the destroy event.
    if (!s_holdsModule) {
        ModuleReference::acquire();
        s_holdsModule = true;
    }
    qAddPostRoutine(endWorkerWithTheApplication);
    announce(s_instance, nullptr);
    return s_instance;
}

void CNotifyUIService::DestroyInstance()
{
    // Asked again from inside a teardown (an observer of the destroy, a
    // handler of destroyed()): the one under way finishes it.
    if (s_teardowns > 0)
        return;
    {
        // The observers and the handlers of destroyed() are the host's code,
        // called from here.
        const ModuleReference::CallOut callOut;
        const Teardown teardown;
        // A run between two slices delivers the rest first: in one slot call,
        // as it would have been, nothing could have come in between.
        if (s_instance)
            s_instance->FinishRunsUnderWay();
        const QPointer<CNotifyUIService> dying(s_instance);
        if (dying)
            dying->publishDestroy();
        // An observer may have deleted it while it heard of the destroy.
        if (dying) {
            dying->Release();
            delete dying.data();
        }
    }
    // Also after the host deleted the service itself. Given back only where
    // no code of the module is to be returned into (ModuleReference).
    if (s_holdsModule && !s_instance) {
        s_holdsModule = false;
        ModuleReference::release();
    }
}

CNotifyUIService::CNotifyUIService()
    : QObject(nullptr)
    , m_queues(this)
    , m_meter(m_traffic)
    , m_intake(new PosterIntake)
    , m_intakeDrain(*m_intake, m_queues, m_causes, m_traffic)
    , m_threadId(QThread::currentThreadId())
{
    TraceLog::called(TraceLog::ServicePath, "CNotifyUIService");
    m_pluginContainer = Startup::GetPluginContainer();
    // For hosts that cannot be changed; read once per service.
    m_meter.setWatchdogThreshold(DeliveryWatchdog::thresholdFromEnvironment());
    m_causes.setWarning(CauseTracker::warningFromEnvironment());
    // Before the worker exists: a connection that fails to allocate leaves
    // nothing to stop.
    watchApplication();

    // Held by smart pointers until construction can no longer fail, so that
    // an exception stops and joins the worker instead of orphaning it.
    std::unique_ptr<ThreadNotify> worker(new ThreadNotify);
    std::unique_ptr<SubscriptionRegistry> registry(new SubscriptionRegistry);

    if (!m_pluginContainer) {
        trace("CNotifyUIService", "plugincontainer or threadNotify or SubscribeItem hash is null");
        m_intake->close(PosterIntake::NoContainer);
    } else {
        connectWorker(worker.get());
    }
    // Only now: the new thread reads the worker's connections (its started
    // signal), so none may be made once it runs.
    worker->start(QThread::InheritPriority);
    if (m_pluginContainer)
        m_intake->open(worker.get());
    m_threadNotify = worker.release();
    m_subscribeItems = registry.release();
}

void CNotifyUIService::watchApplication()
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application || application->thread() != thread())
        return;
    // Direct: quitting may come with nothing to run the event loop after.
    QObject::connect(application, &QCoreApplication::aboutToQuit, this,
                     &CNotifyUIService::FinishRunsUnderWay,
                     Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
}

void CNotifyUIService::connectWorker(ThreadNotify *worker)
{
    worker->SetSliceAlarm(&m_queues.sliceAlarm());
    m_queues.sliceAlarm().setSounder(worker);
    // In string form on purpose, blank included (Qt normalises it away):
    // keep them so, not as pointer-to-member connections.
    QObject::connect(worker, "2PostSignal ()", this, "1onPostSignal ()", Qt::AutoConnection);
    QObject::connect(worker, "2PushSignal ()", this, "1onPushSignal ()", Qt::AutoConnection);
    QObject::connect(worker, "2BroadcastSignal ()", this, "1onBroadcastSignal ()",
                     Qt::AutoConnection);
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
    // Until the last handler of destroyed() has returned (the slot connected
    // here is the last), the service is being destroyed, and those handlers
    // are called from the library's code.
    ModuleReference::enter();
    Teardown::begin();
    QObject::connect(this, &QObject::destroyed, this, [] {
        Teardown::end();
        ModuleReference::leave();
    }, Qt::DirectConnection);
    Release();
    if (s_instance == this)
        s_instance = nullptr;
    announce(nullptr, this);
    TraceLog::called(TraceLog::ServicePath, "~CNotifyUIService");
}

void CNotifyUIService::EndWorker()
{
    // Its thread ends with the application object, as the worker does.
    m_meter.pauseWatchdog();
    if (!m_threadNotify)
        return;
    m_workerEndedWithApplication = true;
    m_intake->close(PosterIntake::Stopped);
    m_threadNotify->EndAndWait();
}

// A host or test runner may make a new application object after the one the
// worker ended with: the service then goes on as before, with a new worker
// and its exit routine registered again. Records still queued (their slot
// calls went with the old application's events) go in the new worker's
// first runs. A worker told to stop stays stopped, whatever application
// follows; what was accepted before the stop still goes, in runs the
// service calls itself, as after any stop. False while no application
// object is there to deliver through, and for a stopped worker.
bool CNotifyUIService::restartWorker()
{
    if (!QCoreApplication::instance() || QCoreApplication::closingDown())
        return false;
    // A run that awaited the loop's turn, and the slot calls on their way,
    // went with the old application's events.
    m_queues.forgetAwaitedTurns();
    if (m_threadNotify && m_threadNotify->WasToldToStop()) {
        m_workerEndedWithApplication = false;
        m_threadNotify->ForgetRunsOnTheWay();
        continueWaitingRecords();
        return false;
    }
    // Joined already as the old application went.
    m_queues.sliceAlarm().setSounder(nullptr);
    delete m_threadNotify;
    m_threadNotify = nullptr;
    std::unique_ptr<ThreadNotify> worker(new ThreadNotify);
    if (m_pluginContainer)
        connectWorker(worker.get());
    worker->start(QThread::InheritPriority);
    m_threadNotify = worker.release();
    m_workerEndedWithApplication = false;
    m_meter.resumeWatchdog();
    qAddPostRoutine(endWorkerWithTheApplication);
    watchApplication();
    if (m_pluginContainer)
        m_intake->open(m_threadNotify);
    continueWaitingRecords();
    return true;
}

// Records queued, or handed over by posters, with no run on its way for
// them go on in runs of their own.
void CNotifyUIService::continueWaitingRecords()
{
    const PosterIntake::Counts intake = m_intake->counts();
    if (!m_queues.isEmpty(DeliveryQueues::PostQueue) || intake.posts || intake.broadcasts
        || m_intakeDrain.holdsPosts())
        m_queues.continueQueue(DeliveryQueues::PostQueue, m_threadNotify);
    if (!m_queues.isEmpty(DeliveryQueues::PushQueue) || intake.pushes
        || m_intakeDrain.holdsPushes())
        m_queues.continueQueue(DeliveryQueues::PushQueue, m_threadNotify);
}

void CNotifyUIService::Release()
{
    // Before the worker goes: producers wake it under the intake's locks.
    // What they handed over goes undelivered, like the queues' records.
    m_intake->close(PosterIntake::Gone);
    PosterIntake::Batch undelivered;
    m_intake->take(undelivered);
    m_intakeDrain.clear();
    qRemovePostRoutine(endWorkerWithTheApplication);
    m_meter.stopWatchdog();
    m_queues.sliceAlarm().setSounder(nullptr);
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
bool CNotifyUIService::isOwnThreadSlow(const char *operation) const
{
    QThread *current = QThread::currentThread();
    QThread *own = thread();
    if (current == own)
        return true;
    qCWarning(notifyWarnings,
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
    return observe(NotifyTrafficEvent::Subscribe, pluginName, eventId, 0, 0, -1, s_cause.handling, 0,
                   [&](const char **refusal, int) { return subscribe(pluginName, eventId, refusal); });
}

bool CNotifyUIService::UnSubscribe(QString pluginName, int eventId)
{
    if (!isOwnThread("UnSubscribe"))
        return false;
    if (Q_LIKELY(!m_traffic.isActive()))
        return unSubscribe(pluginName, eventId, nullptr);
    return observe(NotifyTrafficEvent::UnSubscribe, pluginName, eventId, 0, 0, -1, s_cause.handling,
                   0, [&](const char **refusal, int) {
                       return unSubscribe(pluginName, eventId, refusal);
                   });
}

// The common send, with nothing rarely on (trace, traffic, a chain near the
// loop check's depth), has a path of its own: the container's two calls, the
// cast and the receiver's call, with no copy of the name kept (unless the
// statistics are on) and one trace test after the call out. Everything else goes
// the general way, with the same lines and calls in the same order.
int CNotifyUIService::SendNotify(QString pluginName, int eventId, int param1, int param2)
{
    const int outerDepth = s_cause.depth;
    if (Q_LIKELY(QThread::currentThreadId() == m_threadId && isPlain(pluginName, outerDepth + 1)))
        return sendNotifyPlain(pluginName, NotifyTrafficEvent::Send, eventId, param1, param2,
                               outerDepth + 1, -1);
    return sendNotifyGeneral(pluginName, eventId, param1, param2);
}

int CNotifyUIService::sendNotifyPlain(QString &pluginName, Kind kind, int eventId, int param1,
                                      int param2, int depth, qint64 acceptedUs)
{
    if (Q_UNLIKELY(m_meter.isOn()))
        return sendNotifyMetered(pluginName, kind, eventId, param1, param2, depth, acceptedUs);
    return sendNotifyDirect<false>(pluginName, kind, eventId, param1, param2, depth, acceptedUs);
}

int CNotifyUIService::sendNotifyMetered(QString &pluginName, Kind kind, int eventId, int param1,
                                        int param2, int depth, qint64 acceptedUs)
{
    return sendNotifyDirect<true>(pluginName, kind, eventId, param1, param2, depth, acceptedUs);
}

template <bool metered>
int CNotifyUIService::sendNotifyDirect(QString &pluginName, Kind kind, int eventId, int param1,
                                       int param2, int depth, qint64 acceptedUs)
{
    // The container and the receiver may unload the plugin.
    const ModuleReference::CallOut callOut;
    // Of a metered call the watchdog copies the name's characters before it
    // moves on, and only the statistics keep a copy.
    const int watchMark = metered ? m_meter.prepare(pluginName, kind, eventId) : -1;
    const QString kept = metered && m_meter.keepsNames() ? pluginName : QString();
    PluginContainer *const container = m_pluginContainer;
    if (!container->IsPluginExist(pluginName)) {
        trace("SendNotify", "Plugin Name doesn't exist");
        return -1;
    }
    QObject *const plugin = container->GetPluginObject(std::move(pluginName), 0);
    if (!plugin)
        trace("getNotifyPlugin", "IBase plugin is null ");
    INotify *const receiver = qobject_cast<INotify *>(plugin);
    if (!receiver) {
        trace("SendNotify", "Plugin Name doesn't exist");
        return -1;
    }
    int result;
    {
        const ScopedCause<int> inCall(s_cause.depth, depth);
        result = !metered ? receiver->OnNotify(eventId, param1, param2)
                          : m_meter.call(receiver, kept, watchMark, kind, eventId,
                                         param1, param2, acceptedUs, s_cause.handling);
    }
    trace("SendNotify", result == 0 ? "SendNotify Success" : "SendNotify Error");
    return result;
}

int CNotifyUIService::sendNotifyGeneral(QString &pluginName, int eventId, int param1, int param2)
{
    if (!isOwnThread("SendNotify"))
        return -1;
    if (Q_LIKELY(!m_traffic.isActive())) {
        const int depth = m_causes.checkedDepth(pluginName, eventId, nextDepth());
        return sendNotify(std::move(pluginName), NotifyTrafficEvent::Send, eventId, param1, param2,
                          depth, -1, nullptr, nullptr);
    }
    return sendNotifyObserved(pluginName, eventId, param1, param2);
}

int CNotifyUIService::sendNotifyObserved(const QString &pluginName, int eventId, int param1,
                                         int param2)
{
    return observe(NotifyTrafficEvent::Send, pluginName, eventId, param1, param2, -1,
                   s_cause.handling, nextDepth(), [&](const char **refusal, int depth) {
                       return sendNotify(pluginName, NotifyTrafficEvent::Send, eventId, param1,
                                         param2, depth, -1, refusal, s_cause.observed);
                   });
}

// A post with nothing rarely on (trace, traffic), a worker and a container
// goes a path of its own, as a send does.
bool CNotifyUIService::PostNotify(QString pluginName, int eventId, int param1, int param2)
{
    if (Q_LIKELY(QThread::currentThreadId() == m_threadId && m_threadNotify
                 && !m_workerEndedWithApplication && m_pluginContainer && !pluginName.isNull()
                 && !m_traffic.isActive() && !TraceLog::isEnabled()))
        return postNotifyPlain(pluginName, eventId, param1, param2);
    return postNotifyGeneral(pluginName, eventId, param1, param2);
}

void CNotifyUIService::acceptPost(QString &pluginName, int eventId, int param1, int param2,
                                  qint64 acceptedUs)
{
    // Kept until delivery, maybe past the plugin's module.
    ownCharacters(pluginName);
    m_queues.appendPost(NotifyItem{eventId, param1, param2, nextDepth(), std::move(pluginName),
                                   acceptedUs, s_cause.operation});
    m_threadNotify->WakePostWait();
}

bool CNotifyUIService::postNotifyPlain(QString &pluginName, int eventId, int param1, int param2)
{
    const qint64 acceptedUs = m_meter.acceptedUs();
    if (m_threadNotify->IsStopping()) {
        trace("PostNotify", kWorkerStopped);
        return false;
    }
    // Only tested here: delivery looks the receiver up again.
    PluginContainer *const container = m_pluginContainer;
    if (!container->IsPluginExist(pluginName)) {
        trace("PostNotify", "Plugin Name doesn't exist");
        return false;
    }
    QObject *const plugin = container->GetPluginObject(pluginName, 0);
    if (!plugin)
        trace("getNotifyPlugin", "IBase plugin is null ");
    if (!qobject_cast<INotify *>(plugin)) {
        trace("PostNotify", "Plugin Name doesn't exist");
        return false;
    }
    acceptPost(pluginName, eventId, param1, param2, acceptedUs);
    return true;
}

bool CNotifyUIService::postNotifyGeneral(QString &pluginName, int eventId, int param1, int param2)
{
    if (!isOwnThread("PostNotify"))
        return false;
    if (Q_LIKELY(!m_traffic.isActive()))
        return postNotify(std::move(pluginName), eventId, param1, param2, m_meter.acceptedUs(),
                          nullptr);
    return observe(NotifyTrafficEvent::Post, pluginName, eventId, param1, param2, -1,
                   s_cause.handling, 0, [&](const char **refusal, int) {
                       return postNotify(pluginName, eventId, param1, param2, observedUs(),
                                         refusal);
                   });
}

bool CNotifyUIService::BroadcastNotify(int eventId, int param1, int param2)
{
    if (!isOwnThread("BroadcastNotify"))
        return false;
    if (Q_LIKELY(!m_traffic.isActive()))
        return broadcastNotify(eventId, param1, param2, m_meter.acceptedUs(), nullptr);
    return observe(NotifyTrafficEvent::Broadcast, QString(), eventId, param1, param2, -1,
                   s_cause.handling, 0, [&](const char **refusal, int) {
                       return broadcastNotify(eventId, param1, param2, observedUs(), refusal);
                   });
}

bool CNotifyUIService::PushNotify(int eventId, int param1, int param2)
{
    if (!isOwnThread("PushNotify"))
        return false;
    if (Q_LIKELY(!m_traffic.isActive()))
        return pushNotify(eventId, param1, param2, m_meter.acceptedUs(), nullptr);
    return observe(NotifyTrafficEvent::Push, QString(), eventId, param1, param2, -1,
                   s_cause.handling, 0, [&](const char **refusal, int) {
                       return pushNotify(eventId, param1, param2, observedUs(), refusal);
                   });
}

void CNotifyUIService::StopThread()
{
    // Observers hear only of what happens in the service's thread.
    if (QThread::currentThread() != thread() || Q_LIKELY(!m_traffic.isActive())) {
        stopThread();
        return;
    }
    observe(NotifyTrafficEvent::Stop, QString(), 0, 0, 0, -1, s_cause.handling, 0,
            [&](const char **, int) {
        stopThread();
        return m_threadNotify != nullptr;
    });
}

template <typename Operation>
auto CNotifyUIService::observe(Kind kind, const QString &pluginName, int eventId, int param1,
                               int param2, qint64 acceptedUs, qint64 cause, int depth,
                               Operation operation) -> decltype(operation(nullptr, 0))
{
    using Result = decltype(operation(nullptr, 0));
    const bool handling = isHandling(kind);
    // A call begins when its receiver is called, which stamps it; only one
    // that reaches none is stamped here, once it has decided.
    NotifyTrafficEvent event = TrafficHub::event(kind, pluginName, eventId, param1, param2,
                                                 acceptedUs, handling ? 0 : TrafficHub::monotonicUs());
    // Given before anything the operation sets off, so that a cause's id is
    // always the smaller.
    event.id = CauseTracker::nextId();
    event.cause = cause;
    // A receiver may destroy the service inside the operation.
    const QPointer<CNotifyUIService> alive(this);
    if (handling) {
        bool stillAlive = true;
        depth = noteHandling(event, depth, &stillAlive);
        // An observer destroyed it on hearing of the loop: no receiver called.
        if (!stillAlive)
            return Result(-1);
    } else if (isQueueing(kind)) {
        m_causes.noteOperation(event.id, cause);
    }
    // What the operation makes has this event as its cause.
    ScopedCause<qint64> inHandling(s_cause.handling, handling ? event.id : s_cause.handling);
    ScopedCause<qint64> inOperation(s_cause.operation, isQueueing(kind) ? event.id : 0);
    ScopedCause<NotifyTrafficEvent *> observed(s_cause.observed, &event);
    const char *refusal = nullptr;
    Result result;
    try {
        result = operation(&refusal, depth);
    } catch (...) {
        if (event.timeUs == 0)
            TrafficHub::stamp(event, acceptedUs, TrafficHub::monotonicUs());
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
    if (event.timeUs == 0)
        TrafficHub::stamp(event, acceptedUs, TrafficHub::monotonicUs());
    event.result = int(result);
    if (refusal) {
        event.outcome = NotifyTrafficEvent::Refused;
        event.reason = QLatin1String(refusal);
    }
    m_traffic.publish(event);
    return result;
}

int CNotifyUIService::reportLoop(const NotifyTrafficEvent &event, int depth, bool *alive)
{
    const QString chain = m_causes.chain(event.id);
    if (m_causes.warns())
        CauseTracker::warnLoop(chain, depth);
    *alive = m_traffic.publishLoop(event, depth, chain);
    // Past the limit from here on, so that nothing later in the chain
    // reports it again.
    return qMax(depth, int(CauseTracker::TripDepth));
}

void CNotifyUIService::publishDestroy()
{
    if (m_destroying || Q_LIKELY(!m_traffic.isActive()))
        return;
    m_destroying = true;
    m_traffic.publishDestroy(s_cause.handling);
}

QList<NotifySubscription> CNotifyUIService::Subscriptions()
{
    if (!isOwnThread("Subscriptions") || !m_subscribeItems)
        return {};
    // Oldest first, so each event's subscribers in the order a push delivers.
    return m_subscribeItems->entries();
}

NotifyQueueState CNotifyUIService::QueueState()
{
    NotifyQueueState state;
    if (!isOwnThread("QueueState"))
        return state;
    // Records that posters handed over wait as well.
    const PosterIntake::Counts intake = m_intake->counts();
    const PosterIntake::Counts drained = m_intakeDrain.counts();
    state.broadcasts = m_queues.broadcasts() + intake.broadcasts + drained.broadcasts;
    state.posts = m_queues.posts() + intake.posts + drained.posts;
    state.pushes = m_queues.pushes() + intake.pushes + drained.pushes;
    if (m_threadNotify) {
        const ThreadNotify::Status worker = m_threadNotify->CurrentStatus();
        state.workerRunning = worker.running;
        state.runScheduled = worker.runOnTheWay;
    }
    // A slot call put off by a run under way is called again when it ends.
    state.runScheduled = state.runScheduled || m_queues.hasDeferredSlots();
    return state;
}

void CNotifyUIService::SetSliceBudget(std::chrono::microseconds budget)
{
    m_queues.setSliceBudget(budget);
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

void CNotifyUIService::SetStatisticsEnabled(bool enabled)
{
    if (!isOwnThread("SetStatisticsEnabled"))
        return;
    m_meter.setStatisticsOn(enabled);
    m_intakeDrain.setStampedForStatistics(enabled);
    m_intake->setStamping(m_traffic.isActive() || enabled);
}

bool CNotifyUIService::IsStatisticsEnabled()
{
    return isOwnThread("IsStatisticsEnabled") && m_meter.statistics().isOn();
}

QList<NotifyDeliveryStats> CNotifyUIService::Statistics()
{
    if (!isOwnThread("Statistics"))
        return {};
    return m_meter.statistics().rows();
}

void CNotifyUIService::ResetStatistics()
{
    if (!isOwnThread("ResetStatistics"))
        return;
    m_meter.resetStatistics();
}

void CNotifyUIService::SetLoopWarningEnabled(bool enabled)
{
    if (!isOwnThread("SetLoopWarningEnabled"))
        return;
    m_causes.setWarning(enabled);
}

bool CNotifyUIService::IsLoopWarningEnabled()
{
    return isOwnThread("IsLoopWarningEnabled") && m_causes.warns();
}

void CNotifyUIService::SetWatchdogThreshold(int thresholdMs)
{
    if (!isOwnThread("SetWatchdogThreshold"))
        return;
    m_meter.setWatchdogThreshold(thresholdMs);
}

int CNotifyUIService::WatchdogThreshold()
{
    return isOwnThread("WatchdogThreshold") ? m_meter.watchdogThreshold() : 0;
}

void CNotifyUIService::AddWatchdogListener(INotifyWatchdogListener *listener)
{
    if (!isOwnThread("AddWatchdogListener"))
        return;
    m_meter.addWatchdogListener(listener);
}

void CNotifyUIService::RemoveWatchdogListener(INotifyWatchdogListener *listener)
{
    if (!isOwnThread("RemoveWatchdogListener"))
        return;
    m_meter.removeWatchdogListener(listener);
}

QList<NotifyDeliveryPercentiles> CNotifyUIService::Percentiles()
{
    if (!isOwnThread("Percentiles"))
        return {};
    return m_meter.statistics().percentiles();
}

void CNotifyUIService::SetListenerWatchdogThreshold(int thresholdMs)
{
    if (!isOwnThread("SetListenerWatchdogThreshold"))
        return;
    m_meter.setListenerWatchdogThreshold(thresholdMs);
}

int CNotifyUIService::ListenerWatchdogThreshold()
{
    return isOwnThread("ListenerWatchdogThreshold") ? m_meter.listenerWatchdogThreshold() : 0;
}

QSharedPointer<INotifyPoster> CNotifyUIService::CreatePoster()
{
    if (!isOwnThread("CreatePoster"))
        return {};
    trace("CreatePoster", "called");
    m_intake->setStamping(m_traffic.isActive() || m_meter.statistics().isOn());
    return QSharedPointer<INotifyPoster>(new NotifyPoster(m_intake));
}

void CNotifyUIService::SetIntakeBound(int records)
{
    if (!isOwnThread("SetIntakeBound"))
        return;
    m_intake->setBound(records);
}

int CNotifyUIService::IntakeBound()
{
    return isOwnThread("IntakeBound") ? m_intake->bound() : 0;
}

qint64 CNotifyUIService::IntakeRefusals()
{
    return isOwnThread("IntakeRefusals") ? m_intake->refusedAtBound() : 0;
}

int CNotifyUIService::sendNotify(QString pluginName, Kind kind, int eventId, int param1,
                                 int param2, int depth, qint64 acceptedUs, const char **refusal,
                                 NotifyTrafficEvent *timed)
{
    trace("SendNotify", "called");
    if (pluginName.isNull()) {
        trace("SendNotify", "SendNotify Error because plugin name is null");
        refuse(refusal, "null name");
        return -1;
    }
    // The container and the receiver may unload the plugin.
    const ModuleReference::CallOut callOut;
    // Moved: each copy of a name costs two atomic operations, a large part of
    // a direct delivery. Of a metered call the watchdog copies the name's
    // characters before it moves on, and only the statistics keep a copy.
    const bool metered = m_meter.isOn();
    int watchMark = -1;
    if (Q_UNLIKELY(metered))
        watchMark = m_meter.prepare(pluginName, kind, eventId);
    INotify *receiver = lookUp(metered && m_meter.keepsNames() ? QString(pluginName)
                                                               : std::move(pluginName),
                               refusal);
    if (!receiver) {
        trace("SendNotify", "Plugin Name doesn't exist");
        return -1;
    }
    int result;
    {
        // What the receiver makes is one deeper; restored without touching
        // the service, which the receiver may destroy.
        const ScopedCause<int> inCall(s_cause.depth, depth);
        const HandlerClock clock(timed, acceptedUs);
        // Every delivery, direct or queued, calls its receiver here.
        result = Q_LIKELY(!metered)
                ? receiver->OnNotify(eventId, param1, param2)
                : m_meter.call(receiver, pluginName, watchMark, kind, eventId, param1, param2,
                               acceptedUs, s_cause.handling);
    }
    trace("SendNotify", result == 0 ? "SendNotify Success" : "SendNotify Error");
    return result;
}

bool CNotifyUIService::subscribe(const QString &pluginName, int eventId, const char **refusal)
{
    trace("Subscribe", "called");
    if (pluginName.isNull() || !m_subscribeItems) {
        // Misspelt on purpose: callers match this exact text.
        trace("Subscribe", "Subscription error becuase plugin name is null");
        refuse(refusal, pluginName.isNull() ? "null name" : "no registry");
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

bool CNotifyUIService::unSubscribe(const QString &pluginName, int eventId, const char **refusal)
{
    trace("UnSubscribe", "called");
    if (pluginName.isNull() || !m_subscribeItems) {
        trace("UnSubscribe", "UnSubscription error because plugin name is null");
        refuse(refusal, pluginName.isNull() ? "null name" : "no registry");
        return false;
    }
    // A pair is held at most once. The line is misspelt on purpose: callers
    // match this exact text.
    if (m_subscribeItems->remove(pluginName, eventId))
        trace("UnSubscribe", "Event has been unsubscribed succeefully");
    return true;
}

// Once the worker has been told to stop or has ended, or when the service has
// no container (and so made no connections), nothing would ever deliver a
// record queued now: it is refused rather than left to wait, undelivered,
// for the teardown that frees it. PostNotify's receiver lookup refuses
// without a container by itself, as it always did.
bool CNotifyUIService::refusedForDelivery(const char *function, bool needsContainer,
                                          const char **refusal)
{
    if (Q_UNLIKELY(m_workerEndedWithApplication))
        restartWorker();
    if (!m_threadNotify || m_threadNotify->IsStopping()) {
        trace(function, kWorkerStopped);
        refuse(refusal, "worker stopped");
        return true;
    }
    if (needsContainer && !m_pluginContainer) {
        trace(function, kNoContainer);
        refuse(refusal, "no plugin container");
        return true;
    }
    return false;
}

bool CNotifyUIService::postNotify(QString pluginName, int eventId, int param1, int param2,
                                  qint64 acceptedUs, const char **refusal)
{
    trace("PostNotify", "called");
    if (refusedForDelivery("PostNotify", false, refusal))
        return false;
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
    acceptPost(pluginName, eventId, param1, param2, acceptedUs);
    return true;
}

bool CNotifyUIService::broadcastNotify(int eventId, int param1, int param2, qint64 acceptedUs,
                                       const char **refusal)
{
    trace("BroadcastNotify", "called");
    if (refusedForDelivery("BroadcastNotify", true, refusal))
        return false;
    m_queues.appendBroadcast(NotifyItem{eventId, param1, param2, nextDepth(), QString(), acceptedUs,
                                        s_cause.operation});
    m_threadNotify->WakeBroadcastWait();
    return true;
}

bool CNotifyUIService::pushNotify(int eventId, int param1, int param2, qint64 acceptedUs,
                                  const char **refusal)
{
    trace("PushNotify", "called");
    if (refusedForDelivery("PushNotify", true, refusal))
        return false;
    m_queues.appendPush(PushItem{eventId, param1, param2, nextDepth(), acceptedUs, s_cause.operation});
    m_threadNotify->WakePushWait();
    return true;
}

void CNotifyUIService::stopThread()
{
    trace("StopThread", "called");
    // Every record a poster had accepted by now is delivered; every later
    // one is refused.
    m_intake->close(PosterIntake::Stopped);
    if (!m_threadNotify)
        return;
    m_threadNotify->WakeCloseApp();
    m_queues.takeOverWakes(m_threadNotify);
}

void CNotifyUIService::onPostSignal()
{
    trace("onPostSignal", "called");
    runPostQueue(DeliveryQueues::PostSlot, "onPostSignal");
}

void CNotifyUIService::onBroadcastSignal()
{
    trace("onBroadcastSignal", "called");
    runPostQueue(DeliveryQueues::BroadcastSlot, "onBroadcastSignal");
}

void CNotifyUIService::onPushSignal()
{
    trace("onPushSignal", "called");
    runPushQueue();
}

// Posts and broadcasts share one queue and either slot may find both kinds in
// it, so each record is delivered by its own kind, whichever slot takes it.
// A run takes only the records queued when it began: what receivers queue
// meanwhile has a wake, and so a run, of its own, and the event loop turns in
// between, so that a receiver that posts to itself cannot hold it up. A run
// also ends, between two records, once its slice has used its budget, so
// that the event loop turns during a big burst too: the rest goes on in the
// run's continuation.
void CNotifyUIService::runPostQueue(DeliveryQueues::Slot slot, const char *slotName,
                                    bool finishing)
{
    DeliveryQueues::Run run(DeliveryQueues::PostQueue, slot);
    if (!m_queues.beginRun(run, m_threadNotify))
        return;
    SliceBudget::Slice slice = finishing ? SliceBudget::endlessSlice() : m_queues.beginSlice();
    // A run that goes on after its slice takes only what it still held; new
    // ones take in a piece of what posters handed over.
    const bool takesIn = !finishing && !m_queues.carriesRecords(DeliveryQueues::PostQueue);
    if (takesIn && !m_intakeDrain.run(slotName, slice))
        return;
    slice.restartStride();
    m_queues.boundRun(run);
    const Alive alive(this);
    while (m_queues.withinBound(run)) {
        NotifyItem item = m_queues.takePost(run);
        const bool goOn = item.pluginName.isNull() ? deliverBroadcast(slotName, item, alive)
                                                   : deliverPost(slotName, item, alive);
        if (alive.isNull())
            return;
        if (!goOn) {
            endRun(run, DeliveryQueues::StoppedEarly, slice, takesIn);
            return;
        }
        if (slice.spentAfterRecord()) {
            endRun(run, DeliveryQueues::AtBudget, slice, takesIn);
            return;
        }
    }
    endRun(run, DeliveryQueues::AtBound, slice, takesIn);
}

void CNotifyUIService::endRun(DeliveryQueues::Run run, DeliveryQueues::RunEnd end,
                              SliceBudget::Slice &slice, bool tookIn)
{
    slice.finish();
    m_queues.endRun(run, end, m_threadNotify);
    // A run that awaits the loop's turn goes on by itself.
    if (Q_LIKELY(m_intakeDrain.isEmpty() && (tookIn || !m_intake->hasRecords()))
        || m_queues.awaitsTurn(run))
        return;
    // What the drain holds has no producer's wake on its way (its shards
    // were emptied), nor what a run that took nothing in answered the wake
    // of. Both go on after a turn, as between two slices.
    const PosterIntake::Counts waiting = tookIn ? PosterIntake::Counts() : m_intake->counts();
    if (m_intakeDrain.holdsPosts() || waiting.posts || waiting.broadcasts)
        m_queues.continueQueueAfterTurn(DeliveryQueues::PostQueue, m_threadNotify);
    if (m_intakeDrain.holdsPushes() || waiting.pushes)
        m_queues.continueQueueAfterTurn(DeliveryQueues::PushQueue, m_threadNotify);
}

void CNotifyUIService::FinishRunsUnderWay()
{
    if (QThread::currentThread() != thread())
        return;
    const Alive alive(this);
    DeliveryQueues::Slot slot;
    if (m_queues.takeAwaitedRun(DeliveryQueues::PostQueue, &slot)) {
        const char *slotName = slot == DeliveryQueues::BroadcastSlot ? "onBroadcastSignal"
                                                                     : "onPostSignal";
        trace(slotName, "called");
        runPostQueue(slot, slotName, true);
    }
    if (alive && m_queues.takeAwaitedRun(DeliveryQueues::PushQueue, &slot)) {
        trace("onPushSignal", "called");
        runPushQueue(true);
    }
}

bool CNotifyUIService::deliverPost(const char *slotName, NotifyItem &item, const Alive &alive)
{
    trace(slotName, "PostNotify");
    return deliverGuarded(slotName, NotifyTrafficEvent::DeliverPost, std::move(item.pluginName),
                          item, alive);
}

// False when the run must stop: no container, or nobody to broadcast to. The
// record is then dropped and those behind it wait for the next run. False as
// well once a receiver has destroyed the service.
bool CNotifyUIService::deliverBroadcast(const char *slotName, const NotifyItem &item,
                                        const Alive &alive)
{
    // Misspelt on purpose: callers match this exact text.
    trace(slotName, "BraodNotify");
    const Kind kind = NotifyTrafficEvent::DeliverBroadcast;
    if (!m_pluginContainer) {
        m_traffic.dropped(kind, item, "no plugin container");
        return false;
    }
    QStringList names;
    try {
        const ModuleReference::CallOut callOut;
        names = m_pluginContainer->GetPluginNameList();
    } catch (...) {
        trace(slotName, "Delivery threw an exception");
        if (m_traffic.isActive())
            return m_traffic.publishDropped(kind, item.eventId, item.param1, item.param2,
                                            item.acceptedUs, item.cause, NotifyTrafficEvent::Threw,
                                            currentExceptionText());
        return true;
    }
    if (names.isEmpty()) {
        m_traffic.dropped(kind, item, "no plugins");
        return false;
    }
    // Held across the receivers' calls, which may unload a plugin whose
    // name the host registered as a literal.
    ownNames(names);
    for (const QString &name : std::as_const(names)) {
        if (!deliverGuarded(slotName, kind, name, item, alive))
            return false;
    }
    return true;
}

void CNotifyUIService::runPushQueue(bool finishing)
{
    DeliveryQueues::Run run(DeliveryQueues::PushQueue, DeliveryQueues::PushSlot);
    if (!m_queues.beginRun(run, m_threadNotify))
        return;
    SliceBudget::Slice slice = finishing ? SliceBudget::endlessSlice() : m_queues.beginSlice();
    const bool carries = m_queues.carriesRecords(DeliveryQueues::PushQueue);
    const bool takesIn = !finishing && !carries;
    if (takesIn && !m_intakeDrain.run("onPushSignal", slice))
        return;
    slice.restartStride();
    // A run that goes on after its slice delivers the pushes it held as one
    // run would: to their subscribers, or dropped when they have none.
    if (!m_subscribeItems || m_queues.isEmpty(DeliveryQueues::PushQueue)
        || (m_subscribeItems->isEmpty() && !carries)) {
        trace("onPushSignal", "Queue is empty");
        endRun(run, DeliveryQueues::NothingTaken, slice, takesIn);
        return;
    }
    m_queues.boundRun(run);
    const Alive alive(this);
    // Collected before the first call of each record, so that receivers
    // editing their subscriptions affect only the records after it: the
    // registry's edits leave the list held here as it is. A slice ends
    // between records only, so that each record goes to the receivers
    // collected for it.
    QStringList receivers;
    while (m_queues.withinBound(run)) {
        const PushItem item = m_queues.takePush(run);
        m_subscribeItems->subscribersOf(item.eventId, receivers);
        if (receivers.isEmpty()
            && !m_traffic.dropped(NotifyTrafficEvent::DeliverPush, item, "no subscribers"))
            return;
        for (const QString &name : std::as_const(receivers)) {
            if (!deliverGuarded("onPushSignal", NotifyTrafficEvent::DeliverPush, name, item, alive))
                return;
        }
        if (slice.spentAfterRecord()) {
            endRun(run, DeliveryQueues::AtBudget, slice, takesIn);
            return;
        }
    }
    endRun(run, DeliveryQueues::AtBound, slice, takesIn);
}

// An exception must not unwind through the event loop, which would end the
// host: the one delivery is dropped and the run goes on. False when the
// receiver destroyed the service (a destroy event sent from inside OnNotify):
// the run must end at once without touching it, and what it still held goes
// undelivered, as at any teardown.
template <typename Item>
bool CNotifyUIService::deliverGuarded(const char *slotName, Kind kind, QString pluginName,
                                      const Item &item, const Alive &alive)
{
    const int eventId = item.eventId;
    const int param1 = item.param1;
    const int param2 = item.param2;
    try {
        if (Q_LIKELY(isPlain(pluginName, item.depth))) {
            sendNotifyPlain(pluginName, kind, eventId, param1, param2, item.depth, item.acceptedUs);
        } else if (Q_LIKELY(!m_traffic.isActive())) {
            const int depth = m_causes.checkedDepth(pluginName, eventId, item.depth);
            sendNotify(std::move(pluginName), kind, eventId, param1, param2, depth,
                       item.acceptedUs, nullptr, nullptr);
        } else {
            observe(kind, pluginName, eventId, param1, param2, item.acceptedUs, item.cause,
                    item.depth, [&](const char **refusal, int depth) {
                        return sendNotify(pluginName, kind, eventId, param1, param2, depth,
                                          item.acceptedUs, refusal, s_cause.observed);
                    });
        }
    } catch (...) {
        trace(slotName, "Delivery threw an exception");
    }
    return !alive.isNull();
}
