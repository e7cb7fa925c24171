#ifndef POSTERINTAKE_H
#define POSTERINTAKE_H

#include <QAtomicInt>
#include <QMutex>
#include <QString>
#include <QtGlobal>

#include <vector>

#include "NotifyItem.h"

class ThreadNotify;

// Where posters hand their records over, from any thread, until the
// service's thread takes them in at the start of its next run; the
// service's own queues stay unlocked and single-threaded.
//
// Producers do not share one lock: each thread keeps to one shard of its
// own (the first kShards threads to post get one each), so that producers on
// different cores do not queue behind each other. A thread's records stay in
// the order it made them; records of different threads come in no fixed
// order among each other, but a take-in has every record accepted before it.
//
// A producer wakes the worker when its shard holds no record of that kind
// yet, under the shard's lock, through the worker's locked wake: the run
// that wake sets off takes every record of the shard in, so one wake per
// shard and run is enough. Acceptance and close() are ordered by the same
// locks: a record is either refused or taken in by a later run.
//
// What waits is bounded: past bound() records handed over and not yet in the
// service's queues, a producer is refused at once (Full), and counted. Each
// shard reserves room from the bound in chunks, so that producers touch the
// shared count once per chunk, not per record; the room a shard holds
// unused goes back at every take-in. So a producer may be refused while
// other shards still hold room unused: never more than kShards times
// kRoomChunk - 1 records short of the bound.
class PosterIntake
{
public:
    // Why a producer was refused, or Open when it was not. NoContainer: the
    // service has nothing to deliver through.
    // Full: bound() records wait already.
    enum State { Open, Stopped, NoContainer, Gone, Full };

    // A record as the service's queues hold it (a push's name is null), and
    // the thread that made it, for the traffic.
    struct Record
    {
        NotifyItem item;
        quint64 producerThread = 0;
    };
    // Posts and broadcasts (a null name) in one list per shard, pushes in
    // another: each producer's records in the order it made them. Kept
    // apart, so that taking them costs nothing per record.
    struct Batch
    {
        std::vector<std::vector<Record>> posts;
        std::vector<std::vector<Record>> pushes;
        // Records of posts that are broadcasts.
        int broadcasts = 0;
    };
    struct Counts
    {
        int posts = 0;
        int broadcasts = 0;
        int pushes = 0;
    };

    PosterIntake();
    ~PosterIntake();

    // Producers, in any thread. pluginName must not be null.
    State post(const QString &pluginName, int eventId, int param1, int param2);
    State broadcast(int eventId, int param1, int param2);
    State push(int eventId, int param1, int param2);

    // The service. Accepts from now on, waking worker; the service's
    // thread.
    void open(ThreadNotify *worker);
    // Refuses from now on, saying why; what is waiting stays for the next
    // take-in. Any thread; once it returns, no producer wakes the worker any
    // more.
    void close(State why);
    // Producers note when they accepted a record (for the traffic's
    // queued_us) while this is on.
    void setStamping(bool on) { m_stamping.storeRelaxed(on ? 1 : 0); }
    // Moves every waiting record into batch; false when none was waiting.
    // The records still count against the bound until released. The
    // service's thread.
    bool take(Batch &batch);
    // count records taken have left for the service's queues (or are freed).
    void release(int count) { m_held.fetchAndSubRelaxed(count); }
    bool hasRecords() const { return m_nonEmptyShards.loadAcquire() != 0; }
    Counts counts();

    // Records that may wait; at least 1. Any thread.
    void setBound(int records) { m_bound.storeRelaxed(qMax(records, 1)); }
    int bound() const { return m_bound.loadRelaxed(); }
    // Producers refused because bound() records waited.
    qint64 refusedAtBound() const { return m_refusedAtBound.loadRelaxed(); }

    enum { kShards = 16 };
    // About 70 bytes each: some 70 MiB at most.
    enum { kDefaultBound = 1 << 20 };
    // Room a shard reserves from the bound at a time.
    enum { kRoomChunk = 64 };

private:
    Q_DISABLE_COPY(PosterIntake)

    struct alignas(64) Shard
    {
        QMutex lock;
        // Null while closed.
        ThreadNotify *worker = nullptr;
        State state = Stopped;
        std::vector<Record> posts;
        std::vector<Record> pushes;
        int broadcasts = 0;
        // Room reserved from the bound and not used yet.
        int room = 0;
        // The name of the shard's last post, with characters of the shard's
        // own: a producer posts to few names, and the records share this
        // one rather than each copy a literal's characters, or count
        // references on one string with every other producer.
        QString lastName;
    };

    enum Kind { Post, Broadcast, Push };
    State accept(Kind kind, const QString &pluginName, int eventId, int param1, int param2);
    static QString sharedName(Shard &shard, const QString &pluginName);
    bool reserveRoom(Shard &shard);

    Shard m_shards[kShards];
    // Shards that hold a record. Read without a lock by hasRecords: the run
    // that a producer's wake sets off comes after its count, so it never
    // skips a shard it was woken for.
    QAtomicInt m_nonEmptyShards = 0;
    QAtomicInt m_stamping = 0;
    QAtomicInt m_bound = int(kDefaultBound);
    // Records waiting or taken and not released, and room reserved.
    QAtomicInt m_held = 0;
    QAtomicInteger<qint64> m_refusedAtBound = 0;
};

#endif // POSTERINTAKE_H
