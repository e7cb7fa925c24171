// Many producer threads posting at once through posters, checked against a
// model of what each receiver must get: every record exactly once, and each
// producer's records of one queue (posts with broadcasts; pushes) in the
// order that producer made them. Then the service destroyed while producers
// post. No timing is asserted; waits are bounded only so that a lost record
// fails rather than hangs.

#include <QtTest>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "INotify.h"
#include "INotifyPosterFactory.h"
#include "NotifyUIService.h"
#include "PluginContainer.h"
#include "PosterIntake.h"
#include "Startup.h"

namespace {

const int kProducers = 8;
const int kRecordsPerProducer = 250000;
const int kReceivers = 4;
// One event id per kind, so that a receiver tells them apart.
const int kPosted = 1;
const int kBroadcast = 2;
const int kPushed = 3;
// Pushes reach these receivers only.
const bool kSubscribed[kReceivers] = {true, false, true, false};
const int kTimeoutMs = 120000;

QString receiverName(int index)
{
    return QStringLiteral("R%1").arg(index);
}

// What a receiver got from each producer, per queue: the records' sequence
// numbers in the order they arrived.
class Sink : public QObject, public INotify
{
    Q_OBJECT
    Q_INTERFACES(INotify)

public:
    int OnNotify(int eventId, int producer, int sequence) override
    {
        if (producer < 0 || producer >= kProducers) {
            ++strays;
            return 0;
        }
        (eventId == kPushed ? pushed : posted)[size_t(producer)].push_back(sequence);
        ++total;
        return 0;
    }

    std::vector<int> posted[kProducers];
    std::vector<int> pushed[kProducers];
    qint64 total = 0;
    int strays = 0;
};

// A producer's records, made again from its seed by the model.
struct Operation
{
    int kind;     // kPosted, kBroadcast or kPushed
    int receiver; // kPosted only
};

Operation operationOf(std::mt19937 &rng)
{
    const unsigned draw = rng() % 10;
    if (draw < 6)
        return {kPosted, int(rng() % kReceivers)};
    return {draw == 6 ? kBroadcast : kPushed, -1};
}

} // namespace

class tst_PosterStress : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void everyRecordOnceInProducerOrder();
    void destroyedWhileProducersPost();

private:
    QSharedPointer<INotifyPoster> createPoster();
    qint64 delivered() const;

    std::unique_ptr<PluginContainer> m_container;
    std::vector<std::unique_ptr<Sink>> m_sinks;
    CNotifyUIService *m_service = nullptr;
};

void tst_PosterStress::init()
{
    // A trace line per operation would be most of the cost.
    QLoggingCategory::setFilterRules(QStringLiteral("notify.trace.debug=false"));
    m_container.reset(new PluginContainer);
    for (int r = 0; r < kReceivers; ++r) {
        m_sinks.push_back(std::make_unique<Sink>());
        QVERIFY(m_container->AddPlugin(receiverName(r), m_sinks.back().get()));
    }
    Startup::SetPluginContainer(m_container.get());
    m_service = CNotifyUIService::GetInstance();
    QVERIFY(m_service);
    for (int r = 0; r < kReceivers; ++r) {
        if (kSubscribed[r])
            QVERIFY(m_service->Subscribe(receiverName(r), kPushed));
    }
}

void tst_PosterStress::cleanup()
{
    CNotifyUIService::DestroyInstance();
    m_service = nullptr;
    Startup::ResetPluginContainer();
    m_sinks.clear();
    m_container.reset();
    QLoggingCategory::setFilterRules(QString());
}

QSharedPointer<INotifyPoster> tst_PosterStress::createPoster()
{
    return qobject_cast<INotifyPosterFactory *>(m_service)->CreatePoster();
}

qint64 tst_PosterStress::delivered() const
{
    qint64 total = 0;
    for (const auto &sink : m_sinks)
        total += sink->total;
    return total;
}

void tst_PosterStress::everyRecordOnceInProducerOrder()
{
    QSharedPointer<INotifyPoster> poster = createPoster();
    QVERIFY(poster);
    // The host's thread joins the producers without turning its loop: every
    // record waits in the intake meanwhile, beside the room other producers
    // hold unused.
    qobject_cast<INotifyPosterFactory *>(m_service)->SetIntakeBound(
            kProducers * kRecordsPerProducer + PosterIntake::kShards * PosterIntake::kRoomChunk);
    std::atomic<int> refused{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            std::mt19937 rng(quint32(p + 1));
            const QString names[kReceivers] = {receiverName(0), receiverName(1), receiverName(2),
                                               receiverName(3)};
            for (int i = 0; i < kRecordsPerProducer; ++i) {
                const Operation op = operationOf(rng);
                bool accepted = false;
                if (op.kind == kPosted)
                    accepted = poster->PostNotify(names[op.receiver], kPosted, p, i);
                else if (op.kind == kBroadcast)
                    accepted = poster->BroadcastNotify(kBroadcast, p, i);
                else
                    accepted = poster->PushNotify(kPushed, p, i);
                if (!accepted)
                    refused.fetch_add(1);
            }
        });
    }

    // The model: what each receiver must get from each producer, per queue.
    std::vector<int> posted[kReceivers][kProducers];
    std::vector<int> pushed[kReceivers][kProducers];
    qint64 expected = 0;
    for (int p = 0; p < kProducers; ++p) {
        std::mt19937 rng(quint32(p + 1));
        for (int i = 0; i < kRecordsPerProducer; ++i) {
            const Operation op = operationOf(rng);
            for (int r = 0; r < kReceivers; ++r) {
                const bool reaches = op.kind == kBroadcast || (op.kind == kPosted && op.receiver == r)
                                     || (op.kind == kPushed && kSubscribed[r]);
                if (!reaches)
                    continue;
                (op.kind == kPushed ? pushed : posted)[r][p].push_back(i);
                ++expected;
            }
        }
    }

    for (std::thread &producer : producers)
        producer.join();
    QCOMPARE(refused.load(), 0);
    QVERIFY(QTest::qWaitFor([&] { return delivered() >= expected; }, kTimeoutMs));
    // Nothing more comes.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(delivered(), expected);
    for (int r = 0; r < kReceivers; ++r) {
        const Sink &sink = *m_sinks[size_t(r)];
        QCOMPARE(sink.strays, 0);
        for (int p = 0; p < kProducers; ++p) {
            const QString where = QStringLiteral("producer %1 at %2").arg(p).arg(receiverName(r));
            QVERIFY2(sink.posted[p] == posted[r][p], qPrintable(QStringLiteral("posts of ") + where));
            QVERIFY2(sink.pushed[p] == pushed[r][p], qPrintable(QStringLiteral("pushes of ") + where));
        }
    }
    const NotifyQueueState state = qobject_cast<INotifyInspector *>(m_service)->QueueState();
    QCOMPARE(state.posts + state.broadcasts + state.pushes, 0);
}

// No crash, nothing delivered after the destroy or twice, each producer's
// deliveries a gapless prefix of what it had accepted, and false from then
// on. The producers hold the last references to the poster, so the intake
// goes in one of their threads.
void tst_PosterStress::destroyedWhileProducersPost()
{
    QSharedPointer<INotifyPoster> poster = createPoster();
    std::atomic<int> running{0};
    std::atomic<bool> destroyed{false};
    std::vector<int> accepted(kProducers, 0);
    // Not vector<bool>: its elements share words, which the producers write at once.
    std::vector<char> refusedAfter(kProducers, 0);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p, poster]() mutable {
            running.fetch_add(1);
            const QString name = receiverName(p % kReceivers);
            int i = 0;
            while (i < kRecordsPerProducer && poster->PostNotify(name, kPosted, p, i))
                ++i;
            accepted[size_t(p)] = i;
            while (!destroyed.load())
                std::this_thread::yield();
            refusedAfter[size_t(p)] = !poster->PushNotify(kPushed, p, i);
            poster.reset();
        });
    }
    poster.reset();
    // The first delivery: the producers are under way.
    const bool underWay = QTest::qWaitFor(
            [&] { return running.load() == kProducers && delivered() > 0; }, kTimeoutMs);
    CNotifyUIService::DestroyInstance();
    m_service = nullptr;
    destroyed.store(true);
    const qint64 atDestroy = delivered();
    for (std::thread &producer : producers)
        producer.join();
    QVERIFY(underWay);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(delivered(), atDestroy);

    for (int p = 0; p < kProducers; ++p) {
        QVERIFY(refusedAfter[size_t(p)]);
        const Sink &sink = *m_sinks[size_t(p % kReceivers)];
        const std::vector<int> &got = sink.posted[p];
        QVERIFY(int(got.size()) <= accepted[size_t(p)]);
        for (size_t i = 0; i < got.size(); ++i)
            QCOMPARE(got[i], int(i));
        QVERIFY(sink.pushed[p].empty());
    }
}

QTEST_GUILESS_MAIN(tst_PosterStress)
#include "tst_posterstress.moc"
