#include "PosterIntake.h"

#include <QMutexLocker>
#include <QThread>

#include <utility>

#include "ThreadNotify.h"
#include "TrafficHub.h"

namespace {

// Which shard each thread posts to. An entry is a thread's id shifted left by
// kShardBits with its shard below, claimed once and never given up, so a
// thread keeps its shard (and its records their order) for as long as it
// lives, and a later thread with the same id reuses it. No thread-local
// variable: on some platforms one would tie this module to every thread that
// ever posted.
const int kShardBits = 4;
static_assert((1 << kShardBits) == PosterIntake::kShards, "one shard per value of the low bits");
const int kTableBits = 8;
const int kTableSize = 1 << kTableBits;
QBasicAtomicInteger<quint64> s_threads[kTableSize];
QBasicAtomicInt s_claims = Q_BASIC_ATOMIC_INITIALIZER(0);

int shardOfCurrentThread()
{
    const quint64 self = quint64(quintptr(QThread::currentThreadId()));
    const quint64 hash = self * Q_UINT64_C(0x9E3779B97F4A7C15);
    // Ids too wide to keep, and threads beyond the table, are spread by hash.
    const int byHash = int(hash >> (64 - kShardBits));
    if (self >> (64 - kShardBits))
        return byHash;
    const quint64 key = self << kShardBits;
    const quint64 mask = ~quint64(PosterIntake::kShards - 1);
    int claimed = -1;
    const int start = int(hash >> (64 - kTableBits));
    for (int probe = 0; probe < kTableSize; ++probe) {
        QBasicAtomicInteger<quint64> &entry = s_threads[(start + probe) & (kTableSize - 1)];
        quint64 seen = entry.loadAcquire();
        if (seen == 0) {
            if (claimed < 0)
                claimed = s_claims.fetchAndAddRelaxed(1) & (PosterIntake::kShards - 1);
            if (entry.testAndSetOrdered(0, key | quint64(claimed), seen))
                return claimed;
        }
        if ((seen & mask) == key)
            return int(seen & ~mask);
    }
    return byHash;
}

} // namespace

PosterIntake::PosterIntake() = default;

PosterIntake::~PosterIntake() = default;

PosterIntake::State PosterIntake::post(const QString &pluginName, int eventId, int param1,
                                       int param2)
{
    return accept(Post, pluginName, eventId, param1, param2);
}

PosterIntake::State PosterIntake::broadcast(int eventId, int param1, int param2)
{
    return accept(Broadcast, QString(), eventId, param1, param2);
}

PosterIntake::State PosterIntake::push(int eventId, int param1, int param2)
{
    return accept(Push, QString(), eventId, param1, param2);
}

PosterIntake::State PosterIntake::accept(Kind kind, const QString &pluginName, int eventId,
                                         int param1, int param2)
{
    // A producer's thread is in no call of the service's: each record
    // begins a chain of causes of its own.
    Record record{NotifyItem{eventId, param1, param2, 1, QString(),
                             m_stamping.loadRelaxed() ? TrafficHub::monotonicUs() : -1},
                  quint64(quintptr(QThread::currentThreadId()))};
    Shard &shard = m_shards[shardOfCurrentThread()];
    QMutexLocker locker(&shard.lock);
    // A worker that has ended by itself (the application is closing down)
    // answers nothing any more.
    if (!shard.worker || shard.worker->IsStopping())
        return shard.worker ? Stopped : shard.state;
    if (shard.room == 0 && !reserveRoom(shard)) {
        m_refusedAtBound.fetchAndAddRelaxed(1);
        return Full;
    }
    --shard.room;
    if (kind == Post)
        record.item.pluginName = sharedName(shard, pluginName);
    const bool wasEmpty = shard.posts.empty() && shard.pushes.empty();
    bool first;
    ThreadNotify::Run run;
    if (kind == Push) {
        first = shard.pushes.empty();
        run = ThreadNotify::PushRun;
        shard.pushes.push_back(std::move(record));
    } else {
        // The count of posts is what the list holds besides broadcasts.
        const int broadcasts = shard.broadcasts;
        first = kind == Broadcast ? broadcasts == 0 : int(shard.posts.size()) == broadcasts;
        run = kind == Broadcast ? ThreadNotify::BroadcastRun : ThreadNotify::PostRun;
        shard.posts.push_back(std::move(record));
        if (kind == Broadcast)
            ++shard.broadcasts;
    }
    if (wasEmpty)
        m_nonEmptyShards.fetchAndAddOrdered(1);
    if (first)
        shard.worker->WakeFromAnyThread(run);
    return Open;
}

// Called with the shard's lock held. A chunk of room while the bound has it,
// else the last records' room one by one.
bool PosterIntake::reserveRoom(Shard &shard)
{
    const int bound = m_bound.loadRelaxed();
    for (const int chunk : {int(PosterIntake::kRoomChunk), 1}) {
        if (m_held.fetchAndAddRelaxed(chunk) + chunk <= bound) {
            shard.room = chunk;
            return true;
        }
        m_held.fetchAndSubRelaxed(chunk);
    }
    return false;
}

// Called with the shard's lock held. Kept until delivery, maybe past the
// module whose literal the caller gave.
QString PosterIntake::sharedName(Shard &shard, const QString &pluginName)
{
    // Null only before the first post; an empty name equals it.
    if (shard.lastName.isNull() || pluginName != shard.lastName)
        shard.lastName = QString(pluginName.constData(), pluginName.size());
    return shard.lastName;
}

void PosterIntake::open(ThreadNotify *worker)
{
    for (Shard &shard : m_shards) {
        QMutexLocker locker(&shard.lock);
        shard.worker = worker;
        shard.state = worker ? Open : Stopped;
    }
}

void PosterIntake::close(State why)
{
    for (Shard &shard : m_shards) {
        QMutexLocker locker(&shard.lock);
        shard.worker = nullptr;
        // Gone is for good; a stop does not hide it.
        if (shard.state != Gone)
            shard.state = why;
    }
}

bool PosterIntake::take(Batch &batch)
{
    if (!hasRecords())
        return false;
    bool any = false;
    for (Shard &shard : m_shards) {
        QMutexLocker locker(&shard.lock);
        // Unused room goes back, so that idle shards hold none.
        if (shard.room > 0) {
            m_held.fetchAndSubRelaxed(shard.room);
            shard.room = 0;
        }
        if (shard.posts.empty() && shard.pushes.empty())
            continue;
        if (!shard.posts.empty())
            batch.posts.push_back(std::exchange(shard.posts, {}));
        if (!shard.pushes.empty())
            batch.pushes.push_back(std::exchange(shard.pushes, {}));
        batch.broadcasts += shard.broadcasts;
        shard.broadcasts = 0;
        m_nonEmptyShards.fetchAndSubOrdered(1);
        any = true;
    }
    return any;
}

PosterIntake::Counts PosterIntake::counts()
{
    Counts counts;
    for (Shard &shard : m_shards) {
        QMutexLocker locker(&shard.lock);
        counts.broadcasts += shard.broadcasts;
        counts.posts += int(shard.posts.size()) - shard.broadcasts;
        counts.pushes += int(shard.pushes.size());
    }
    return counts;
}
