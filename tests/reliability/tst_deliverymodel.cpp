// Randomized sequences of every service operation, container changes and
// event-loop turns, checked against a small reference model of what each
// receiver must get, and in what order.
//
// The worker's timing decides how often each slot runs: wakes coalesce, and a
// run may come after the turn that was waited for. The model therefore takes
// the number of slot runs of each turn from the trace, checks that it is
// possible (never more runs than wakes, at least one after every wake while
// the worker lives) and predicts what those runs deliver. Receivers are
// compared one by one and per kind of delivery, since the order across
// receivers of one push, and across the two queues, is not fixed.
//
// A turn is over once no run is on its way: a run that used its slice's
// budget delivers the rest in its continuation, after the loop has turned,
// and on a loaded machine any run may. The model's runs take no time, so
// each sequence runs once with a budget no run uses up, and once sliced
// after every record, where the continuations and the slot calls they put
// off add runs to the trace that no wake set off.
//
// NOTIFY_MODEL_SEED, NOTIFY_MODEL_RUNS and NOTIFY_MODEL_STEPS run other seeds.

#include <QtTest>

#include <chrono>
#include <climits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <utility>

#include "NotifyUIService.h"
#include "PluginContainer.h"
#include "Startup.h"
#include "TestReceiver.h"
#include "TraceCapture.h"
#include "WaitFor.h"

namespace {

const int kSettleTimeoutMs = 10000;
const int kDefaultSteps = 2000;
// A budget no run uses up, however slow the build: the runs are then as
// many as the trace says, and each delivers all it took at its start.
const std::chrono::seconds kUnsliced(60);

// Posts and broadcasts share one queue, so they form one kind here.
enum Source { Direct, Queued, Pushed, SourceCount };

struct Record
{
    int eventId;
    int param1;
    int param2;

    bool operator==(const Record &other) const
    {
        return eventId == other.eventId && param1 == other.param1 && param2 == other.param2;
    }
};

// A record of the post queue; a null name marks a broadcast.
struct QueuedRecord
{
    QString name;
    Record record;
};

using Deliveries = QHash<QString, QList<Record>>;

QString describe(const QList<Record> &records)
{
    QStringList parts;
    for (const Record &r : records)
        parts.append(QStringLiteral("(%1,%2,%3)").arg(r.eventId).arg(r.param1).arg(r.param2));
    return QLatin1Char('[') + parts.join(QLatin1Char(' ')) + QLatin1Char(']');
}

QString quoted(const QString &name)
{
    return name.isNull() ? QStringLiteral("null") : QLatin1Char('"') + name + QLatin1Char('"');
}

int countEnding(const QStringList &lines, const QString &suffix)
{
    int n = 0;
    for (const QString &line : lines)
        n += line.endsWith(suffix) ? 1 : 0;
    return n;
}

QString slotLine(const char *slot, const char *message)
{
    return Trace::ServicePath + QStringLiteral(": %1: %2").arg(QLatin1String(slot), QLatin1String(message));
}

class ModelRun
{
public:
    // sliced: every run ends its slice after each record and goes on after
    // a turn of the event loop.
    ModelRun(quint32 seed, bool sliced);
    ~ModelRun();

    // Runs steps random steps, then a last turn of the event loop; false at
    // the first difference from the model.
    bool run(int steps);
    int failedAtStep() const { return m_step; }
    QString failure() const { return m_failure; }
    QStringList steps() const { return m_log; }

private:
    Q_DISABLE_COPY(ModelRun)

    struct Plugin
    {
        std::unique_ptr<QObject> object; // null once destroyed
        bool receives = false;
        int result = 0;
        bool throws = false;
    };

    int pick(int n) { return int(m_rng() % quint32(n)); }
    QString pickName();
    int pickEventId();
    int pickParam();
    Record newRecord(Source source);

    bool step();
    bool fail(const QString &why);
    void note(const QString &what) { m_log.append(QStringLiteral("%1: %2").arg(m_step).arg(what)); }

    void createService(bool withContainer);
    // Whether a broadcast or a push is accepted: something could deliver it.
    bool accepts() const { return m_hasContainer && !m_stopped; }
    bool canReceive(const QString &name);
    // The model's delivery; true when the receiver gets it.
    bool deliver(const QString &name, const Record &record, Source source);

    bool subscribe();
    bool unsubscribe();
    bool sendNotify();
    bool postNotify();
    bool broadcastNotify();
    bool pushNotify();
    void stopThread();
    void addPlugin();
    void addPlugin(const QString &name, bool receives);
    void removePlugin();
    void removeEveryPlugin();
    void destroyPlugin();
    void configurePlugin();
    void recreateService();
    bool settle();

    void runQueuedSlot();
    bool takeQueued(int posts, int broadcasts);
    void runPushSlot();
    bool compare();

    std::mt19937 m_rng;
    const bool m_sliced;
    int m_step = 0;
    int m_nextParam1 = 1;
    QString m_failure;
    QStringList m_log;

    TraceCapture m_trace;
    PluginContainer m_container;
    std::map<QString, Plugin> m_plugins;
    CNotifyUIService *m_service = nullptr;

    // What the service should hold.
    bool m_hasContainer = true;
    bool m_stopped = false;
    std::set<std::pair<QString, int>> m_registry;
    QList<QueuedRecord> m_postQueue;
    QList<Record> m_pushQueue;

    // Wakes (while the worker could answer them) and runs, per slot.
    enum Slot { PostSlot, PushSlot, BroadcastSlot, SlotCount };
    int m_wakes[SlotCount] = {};
    int m_runs[SlotCount] = {};
    bool m_wokenSinceTurn[SlotCount] = {};
    int m_expectedThrows = 0;

    QHash<int, Source> m_sourceOf; // by param1, unique per record
    Deliveries m_expected[SourceCount];
    Deliveries m_actual;
};

const char *const kSlotNames[] = {"onPostSignal", "onPushSignal", "onBroadcastSignal"};

ModelRun::ModelRun(quint32 seed, bool sliced)
    : m_rng(seed)
    , m_sliced(sliced)
{
    createService(true);
    for (const char *name : {"A", "B", "C", "%s%n%x"})
        addPlugin(QString::fromUtf8(name), true);
    addPlugin(QStringLiteral("Grüße 名前"), true);
    addPlugin(QStringLiteral("D"), false);
}

ModelRun::~ModelRun()
{
    CNotifyUIService::DestroyInstance();
    Startup::ResetPluginContainer();
}

void ModelRun::createService(bool withContainer)
{
    Startup::SetPluginContainer(withContainer ? &m_container : nullptr);
    m_service = CNotifyUIService::GetInstance();
    m_service->SetSliceBudget(m_sliced ? std::chrono::microseconds(0) : kUnsliced);
    Startup::SetPluginContainer(&m_container);
    m_hasContainer = withContainer;
    m_stopped = false;
    m_registry.clear();
    m_postQueue.clear();
    m_pushQueue.clear();
    for (int s = 0; s < SlotCount; ++s) {
        m_wakes[s] = 0;
        m_runs[s] = 0;
        m_wokenSinceTurn[s] = false;
    }
}

QString ModelRun::pickName()
{
    static const QString names[] = {
        QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"),
        QString(QLatin1String("")), QStringLiteral("Grüße 名前"), QStringLiteral("%s%n%x")};
    const int n = int(sizeof names / sizeof names[0]);
    const int i = pick(n * 8 + 1);
    return i == n * 8 ? QString() : names[i % n];
}

int ModelRun::pickEventId()
{
    static const int rare[] = {0, -1, INT_MAX, INT_MIN};
    if (pick(5) != 0)
        return 1 + pick(3);
    return rare[pick(4)];
}

int ModelRun::pickParam()
{
    static const int values[] = {0, 1, -1, 42, INT_MAX, INT_MIN};
    return values[pick(6)];
}

Record ModelRun::newRecord(Source source)
{
    const Record record{pickEventId(), m_nextParam1++, pickParam()};
    m_sourceOf.insert(record.param1, source);
    return record;
}

bool ModelRun::fail(const QString &why)
{
    m_failure = why;
    return false;
}

bool ModelRun::run(int steps)
{
    for (m_step = 1; m_step <= steps; ++m_step) {
        if (!step())
            return false;
    }
    m_step = steps;
    note(QStringLiteral("final turn"));
    return settle();
}

bool ModelRun::step()
{
    // Weights of the operations, out of 200; the rest are event-loop turns.
    int roll = pick(200);
    auto take = [&roll](int weight) {
        roll -= weight;
        return roll < 0;
    };
    if (take(20))
        return subscribe();
    if (take(8))
        return unsubscribe();
    if (take(16))
        return sendNotify();
    if (take(32))
        return postNotify();
    if (take(12))
        return broadcastNotify();
    if (take(32))
        return pushNotify();
    if (take(1)) {
        stopThread();
        return true;
    }
    if (take(14)) {
        addPlugin();
        return true;
    }
    if (take(4)) {
        removePlugin();
        return true;
    }
    if (take(2)) {
        destroyPlugin();
        return true;
    }
    if (take(8)) {
        configurePlugin();
        return true;
    }
    if (take(2)) {
        recreateService();
        return true;
    }
    if (take(1)) {
        removeEveryPlugin();
        return true;
    }
    note(QStringLiteral("turn"));
    return settle();
}

bool ModelRun::canReceive(const QString &name)
{
    // The service refuses a null name before it asks the container.
    if (name.isNull() || !m_hasContainer || !m_container.IsPluginExist(name))
        return false;
    return qobject_cast<INotify *>(m_container.GetPluginObject(name, 0)) != nullptr;
}

bool ModelRun::deliver(const QString &name, const Record &record, Source source)
{
    if (!canReceive(name))
        return false;
    m_expected[source][name].append(record);
    if (source != Direct && m_plugins[name].throws)
        ++m_expectedThrows;
    return true;
}

bool ModelRun::subscribe()
{
    const QString name = pickName();
    const int eventId = pickEventId();
    note(QStringLiteral("Subscribe(%1, %2)").arg(quoted(name)).arg(eventId));
    const bool result = m_service->Subscribe(name, eventId);
    if (result != !name.isNull())
        return fail(QStringLiteral("Subscribe returned %1").arg(result));
    if (result)
        m_registry.insert({name, eventId});
    return true;
}

bool ModelRun::unsubscribe()
{
    const QString name = pickName();
    const int eventId = pickEventId();
    note(QStringLiteral("UnSubscribe(%1, %2)").arg(quoted(name)).arg(eventId));
    const bool result = m_service->UnSubscribe(name, eventId);
    if (result != !name.isNull())
        return fail(QStringLiteral("UnSubscribe returned %1").arg(result));
    // QString orders a null name with the empty one: erase only what was accepted.
    if (result)
        m_registry.erase({name, eventId});
    return true;
}

bool ModelRun::sendNotify()
{
    const QString name = pickName();
    const Record record = newRecord(Direct);
    note(QStringLiteral("SendNotify(%1, %2, %3, %4)")
             .arg(quoted(name))
             .arg(record.eventId)
             .arg(record.param1)
             .arg(record.param2));
    const bool receives = deliver(name, record, Direct);
    const bool mustThrow = receives && m_plugins[name].throws;
    const int expected = receives ? m_plugins[name].result : -1;
    int result = 0;
    bool threw = false;
    try {
        result = m_service->SendNotify(name, record.eventId, record.param1, record.param2);
    } catch (const std::runtime_error &) {
        threw = true;
    }
    if (threw != mustThrow)
        return fail(QStringLiteral("SendNotify threw: %1, expected %2").arg(threw).arg(mustThrow));
    if (!threw && result != expected)
        return fail(QStringLiteral("SendNotify returned %1, expected %2").arg(result).arg(expected));
    return true;
}

bool ModelRun::postNotify()
{
    const QString name = pickName();
    const Record record = newRecord(Queued);
    note(QStringLiteral("PostNotify(%1, %2, %3, %4)")
             .arg(quoted(name))
             .arg(record.eventId)
             .arg(record.param1)
             .arg(record.param2));
    // Once the worker has stopped nothing could deliver it: refused.
    const bool expected = !m_stopped && canReceive(name);
    const bool result = m_service->PostNotify(name, record.eventId, record.param1, record.param2);
    if (result != expected)
        return fail(QStringLiteral("PostNotify returned %1").arg(result));
    if (!result)
        return true;
    m_postQueue.append(QueuedRecord{name, record});
    ++m_wakes[PostSlot];
    m_wokenSinceTurn[PostSlot] = true;
    return true;
}

bool ModelRun::broadcastNotify()
{
    const Record record = newRecord(Queued);
    note(QStringLiteral("BroadcastNotify(%1, %2, %3)").arg(record.eventId).arg(record.param1).arg(record.param2));
    const bool result = m_service->BroadcastNotify(record.eventId, record.param1, record.param2);
    if (result != accepts())
        return fail(QStringLiteral("BroadcastNotify returned %1").arg(result));
    if (!result)
        return true;
    m_postQueue.append(QueuedRecord{QString(), record});
    ++m_wakes[BroadcastSlot];
    m_wokenSinceTurn[BroadcastSlot] = true;
    return true;
}

bool ModelRun::pushNotify()
{
    const Record record = newRecord(Pushed);
    note(QStringLiteral("PushNotify(%1, %2, %3)").arg(record.eventId).arg(record.param1).arg(record.param2));
    const bool result = m_service->PushNotify(record.eventId, record.param1, record.param2);
    if (result != accepts())
        return fail(QStringLiteral("PushNotify returned %1").arg(result));
    if (!result)
        return true;
    m_pushQueue.append(record);
    ++m_wakes[PushSlot];
    m_wokenSinceTurn[PushSlot] = true;
    return true;
}

void ModelRun::stopThread()
{
    note(QStringLiteral("StopThread()"));
    m_service->StopThread();
    m_stopped = true;
}

void ModelRun::addPlugin()
{
    QString name = pickName();
    if (name.isNull())
        name = QStringLiteral("A");
    if (m_container.IsPluginExist(name) && m_plugins[name].object) {
        note(QStringLiteral("add %1: already there").arg(quoted(name)));
        return;
    }
    addPlugin(name, pick(5) != 0);
}

void ModelRun::addPlugin(const QString &name, bool receives)
{
    Plugin &plugin = m_plugins[name];
    m_container.RemovePlugin(name); // a destroyed object's name stays behind
    if (!plugin.object) {
        plugin.receives = receives;
        if (receives) {
            auto *receiver = new TestReceiver(plugin.result);
            receiver->onNotify = [this, name](int eventId, int param1, int param2) {
                m_actual[name].append(Record{eventId, param1, param2});
                if (m_plugins[name].throws)
                    throw std::runtime_error("receiver failed");
            };
            plugin.object.reset(receiver);
        } else {
            plugin.object.reset(new NotAReceiver);
        }
    }
    note(QStringLiteral("add %1 (%2)")
             .arg(quoted(name), plugin.receives ? QStringLiteral("receiver") : QStringLiteral("no INotify")));
    m_container.AddPlugin(name, plugin.object.get());
}

void ModelRun::removePlugin()
{
    const QString name = pickName();
    note(QStringLiteral("remove %1").arg(quoted(name)));
    if (!name.isNull())
        m_container.RemovePlugin(name);
}

// Broadcasts then find nobody to go to.
void ModelRun::removeEveryPlugin()
{
    note(QStringLiteral("remove every plugin"));
    for (const QString &name : m_container.GetPluginNameList())
        m_container.RemovePlugin(name);
}

void ModelRun::destroyPlugin()
{
    const QString name = pickName();
    note(QStringLiteral("destroy the object of %1").arg(quoted(name)));
    auto it = m_plugins.find(name);
    if (it != m_plugins.end())
        it->second.object.reset();
}

void ModelRun::configurePlugin()
{
    static const int results[] = {0, 0, 7, -1};
    QString name = pickName();
    if (name.isNull())
        name = QStringLiteral("B");
    Plugin &plugin = m_plugins[name];
    plugin.result = results[pick(4)];
    plugin.throws = pick(4) == 0;
    note(QStringLiteral("%1 answers %2%3")
             .arg(quoted(name))
             .arg(plugin.result)
             .arg(plugin.throws ? QStringLiteral(" and throws") : QString()));
    if (auto *receiver = qobject_cast<TestReceiver *>(plugin.object.get()))
        receiver->result = plugin.result;
}

void ModelRun::recreateService()
{
    const bool withContainer = pick(8) != 0;
    note(QStringLiteral("DestroyInstance, GetInstance%1")
             .arg(withContainer ? QString() : QStringLiteral(" without a container")));
    // Queued records and slot calls go with the old service, undelivered.
    CNotifyUIService::DestroyInstance();
    createService(withContainer);
}

void ModelRun::runQueuedSlot()
{
    while (!m_postQueue.isEmpty()) {
        const QueuedRecord queued = m_postQueue.takeFirst();
        if (!queued.name.isNull()) {
            deliver(queued.name, queued.record, Queued);
            continue;
        }
        const QStringList names = m_container.GetPluginNameList();
        if (names.isEmpty())
            return; // the broadcast is dropped; the records behind it wait
        for (const QString &name : names)
            deliver(name, queued.record, Queued);
    }
}

// Sliced, the trace's runs include continuations and slot calls put off,
// which take nothing, so it does not tell how many runs a broadcast with
// nobody to go to stopped. The records taken are told by their lines, and
// come from the head of the queue, in its order.
bool ModelRun::takeQueued(int posts, int broadcasts)
{
    while (posts > 0 || broadcasts > 0) {
        if (m_postQueue.isEmpty())
            return fail(QStringLiteral("%1 posts and %2 broadcasts taken beyond the queue's end")
                                .arg(posts)
                                .arg(broadcasts));
        const QueuedRecord queued = m_postQueue.takeFirst();
        const bool broadcast = queued.name.isNull();
        int &left = broadcast ? broadcasts : posts;
        if (left == 0)
            return fail(QStringLiteral("the %1 %2 at the queue's head was passed over")
                                .arg(broadcast ? QStringLiteral("broadcast") : QStringLiteral("post"),
                                     describe({queued.record})));
        --left;
        if (!broadcast) {
            deliver(queued.name, queued.record, Queued);
            continue;
        }
        for (const QString &name : m_container.GetPluginNameList())
            deliver(name, queued.record, Queued);
    }
    return true;
}

void ModelRun::runPushSlot()
{
    if (m_registry.empty())
        return; // the records wait for a run that finds subscribers
    for (const Record &record : std::as_const(m_pushQueue)) {
        for (const auto &entry : m_registry) {
            if (entry.second == record.eventId)
                deliver(entry.first, record, Pushed);
        }
    }
    m_pushQueue.clear();
}

bool ModelRun::settle()
{
    bool needed[SlotCount];
    for (int s = 0; s < SlotCount; ++s)
        needed[s] = m_wokenSinceTurn[s] && m_hasContainer && !m_stopped;
    // Also runs what was queued before a stop, when nothing waits for it.
    QCoreApplication::processEvents();
    auto runsOf = [this](int slot) {
        return countEnding(m_trace.rawLines(), slotLine(kSlotNames[slot], "called"));
    };
    const bool woke = waitFor(
        [&] {
            for (int s = 0; s < SlotCount; ++s) {
                if (needed[s] && runsOf(s) == 0)
                    return false;
            }
            return !m_service->QueueState().runScheduled;
        },
        kSettleTimeoutMs);
    const QStringList lines = m_trace.rawLines();
    m_trace.clear();
    if (!woke)
        return fail(QStringLiteral("a woken slot did not run, or its run did not end, within %1 ms")
                            .arg(kSettleTimeoutMs));

    int queuedRuns = 0;
    for (int s = 0; s < SlotCount; ++s) {
        const int runs = countEnding(lines, slotLine(kSlotNames[s], "called"));
        m_runs[s] += runs;
        // A sliced run's continuation, and a slot call it put off, trace as
        // runs of their own.
        if (!m_sliced && m_runs[s] > m_wakes[s]) {
            return fail(QStringLiteral("%1 ran %2 times after %3 wakes")
                            .arg(QLatin1String(kSlotNames[s]))
                            .arg(m_runs[s])
                            .arg(m_wakes[s]));
        }
        m_wokenSinceTurn[s] = false;
        if (s != PushSlot)
            queuedRuns += runs;
    }
    if (m_sliced) {
        int posts = 0;
        int broadcasts = 0;
        for (const char *slot : {"onPostSignal", "onBroadcastSignal"}) {
            posts += countEnding(lines, slotLine(slot, "PostNotify"));
            broadcasts += countEnding(lines, slotLine(slot, "BraodNotify"));
        }
        if (!takeQueued(posts, broadcasts))
            return false;
    } else {
        for (int i = 0; i < queuedRuns; ++i)
            runQueuedSlot();
    }
    if (countEnding(lines, slotLine("onPushSignal", "called")) > 0)
        runPushSlot();

    int throws = 0;
    for (const char *slot : kSlotNames)
        throws += countEnding(lines, slotLine(slot, "Delivery threw an exception"));
    if (throws != m_expectedThrows)
        return fail(QStringLiteral("%1 deliveries threw, expected %2").arg(throws).arg(m_expectedThrows));
    m_expectedThrows = 0;
    return compare();
}

bool ModelRun::compare()
{
    Deliveries actual[SourceCount];
    for (auto it = m_actual.cbegin(); it != m_actual.cend(); ++it) {
        for (const Record &record : it.value()) {
            if (!m_sourceOf.contains(record.param1))
                return fail(QStringLiteral("%1 got a record nobody sent: %2").arg(quoted(it.key()), describe({record})));
            actual[m_sourceOf.value(record.param1)][it.key()].append(record);
        }
    }
    static const char *const sourceNames[] = {"direct", "post and broadcast", "push"};
    for (int s = 0; s < SourceCount; ++s) {
        QSet<QString> names;
        for (auto it = actual[s].cbegin(); it != actual[s].cend(); ++it)
            names.insert(it.key());
        for (auto it = m_expected[s].cbegin(); it != m_expected[s].cend(); ++it)
            names.insert(it.key());
        for (const QString &name : std::as_const(names)) {
            const QList<Record> got = actual[s].value(name);
            const QList<Record> want = m_expected[s].value(name);
            if (got != want) {
                return fail(QStringLiteral("%1 deliveries to %2 differ:\n  expected %3\n  actual   %4")
                                .arg(QLatin1String(sourceNames[s]), quoted(name), describe(want), describe(got)));
            }
        }
    }
    return true;
}

struct Outcome
{
    bool passed;
    int failedAtStep;
    QString failure;
    QStringList steps;
};

Outcome runModel(quint32 seed, bool sliced, int steps)
{
    ModelRun model(seed, sliced);
    const bool passed = model.run(steps);
    return Outcome{passed, model.failedAtStep(), model.failure(), model.steps()};
}

int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}

} // namespace

class tst_DeliveryModel : public QObject
{
    Q_OBJECT

private slots:
    void sequences_data();
    void sequences();
};

void tst_DeliveryModel::sequences_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<bool>("sliced");
    QTest::addColumn<int>("steps");

    const int steps = envInt("NOTIFY_MODEL_STEPS", kDefaultSteps);
    QList<quint32> seeds{1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 20240601u, 4242u};
    if (qEnvironmentVariableIsSet("NOTIFY_MODEL_SEED")) {
        const quint32 first = quint32(envInt("NOTIFY_MODEL_SEED", 1));
        seeds.clear();
        for (int i = 0; i < envInt("NOTIFY_MODEL_RUNS", 1); ++i)
            seeds.append(first + quint32(i));
    }
    for (quint32 seed : std::as_const(seeds)) {
        QTest::addRow("seed %u", seed) << seed << false << steps;
        QTest::addRow("seed %u, sliced at every record", seed) << seed << true << steps;
    }
}

void tst_DeliveryModel::sequences()
{
    QFETCH(quint32, seed);
    QFETCH(bool, sliced);
    QFETCH(int, steps);

    const Outcome first = runModel(seed, sliced, steps);
    if (first.passed)
        return;

    // The shortest prefix that still fails. Steps depend on the seed only, so
    // a prefix replays the same operations.
    int shortest = first.failedAtStep;
    int low = 1;
    while (low < shortest) {
        const int middle = (low + shortest) / 2;
        if (runModel(seed, sliced, middle).passed)
            low = middle + 1;
        else
            shortest = middle;
    }
    const Outcome shrunk = runModel(seed, sliced, shortest);
    const Outcome &shown = shrunk.passed ? first : shrunk;
    QFAIL(qPrintable(QStringLiteral("seed %1, first difference at step %2: %3\n"
                                    "shortest failing prefix: %4 steps (NOTIFY_MODEL_SEED=%1 "
                                    "NOTIFY_MODEL_STEPS=%4):\n%5")
                         .arg(seed)
                         .arg(first.failedAtStep)
                         .arg(shown.failure)
                         .arg(shown.failedAtStep)
                         .arg(shown.steps.join(QLatin1Char('\n')))));
}

QTEST_GUILESS_MAIN(tst_DeliveryModel)
#include "tst_deliverymodel.moc"
