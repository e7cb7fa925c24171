#ifndef CAUSETRACKER_H
#define CAUSETRACKER_H

#include <QString>
#include <QtGlobal>

#include <vector>

// The ids of traffic events, and a bounded memory of the recent sends,
// deliveries and queueing operations that a chain of causes is made of, so
// that a chain that goes round can be named. Kept only while the traffic is
// watched; without it the loop check has the depth each record carries, and
// nothing else.
class CauseTracker
{
public:
    // A chain deeper than DepthLimit, or the same receiver handling the same
    // event id RepeatLimit times in a row, each made inside the one before,
    // is reported once. Depths are carried up to DepthCap only: past the
    // limit, all that matters is that the report has been made.
    enum { DepthLimit = 64, RepeatLimit = 16, TripDepth = DepthLimit + 1, DepthCap = DepthLimit + 2 };

    CauseTracker();

    // Counted for the process, so that the events of a service made after a
    // destroy keep ids of their own.
    static qint64 nextId() { return ++s_lastId; }

    // A post, broadcast or push with this id, made inside handling cause (0
    // outside any): its deliveries have it as their cause.
    void noteOperation(qint64 id, qint64 cause)
    {
        Node &node = slot(id);
        node.id = id;
        node.cause = cause;
        node.eventId = 0;
        node.repeats = 0;
    }
    // A send or delivery with this id begins. Returns how many times in a
    // row receiver has now handled eventId, each made inside the one
    // before (1 for the first). Inline, as it runs with every watched
    // handling.
    int noteHandling(qint64 id, qint64 cause, const QString &receiver, int eventId)
    {
        const Node *parent = parentHandling(cause);
        const int repeats = parent && parent->eventId == eventId && parent->receiver == receiver
            ? qMin(parent->repeats + 1, int(DepthCap))
            : 1;
        Node &node = slot(id);
        node.id = id;
        node.cause = cause;
        node.eventId = eventId;
        node.repeats = repeats;
        // The name is mostly the one the slot held already: no reference
        // counts then. A null name is told from an operation by the
        // repeats, and shown as an empty one.
        if (Q_UNLIKELY(!node.receiver.isSharedWith(receiver)))
            node.receiver = receiver;
        return repeats;
    }

    // Whether a handling at depth, the repeats-th in a row, is the one to
    // report its chain: each chain crosses either limit once.
    static bool trips(int depth, int repeats)
    {
        return depth == TripDepth || (repeats == RepeatLimit && depth < TripDepth);
    }

    // The loop check of a send or delivery that nobody watches: its depth
    // is all there is to go by, and only the warning would tell of it, so
    // with the warning off it is one test of a flag.
    int checkedDepth(const QString &receiver, int eventId, int depth) const
    {
        if (Q_UNLIKELY(m_warns) && depth == TripDepth)
            warnLoop(chainOf(receiver, eventId), depth);
        return depth;
    }
    // Whether a chain that goes round is told to the host as a warning of
    // "notify.loop" (watched traffic has its loop event either way). Off
    // by default: a chunked job that re-posts to itself is no fault, and a
    // host whose warnings are fatal must not end on one.
    void setWarning(bool on) { m_warns = on; }
    bool warns() const { return m_warns; }
    // What NOTIFY_LOOP_CHECK asks for: "1" on; unset, empty or "0" off;
    // anything else off, with a warning under "notify".
    static bool warningFromEnvironment();
    // Tells the host, under "notify.loop", of a chain that goes round.
    Q_DECL_COLD_FUNCTION static void warnLoop(const QString &chain, int depth);

    // "Vault -> Logger -> Vault ... on event 7": the chain that ends in
    // handling id, from its first handling that is still remembered, up to
    // where it starts to repeat itself.
    QString chain(qint64 id) const;
    // "Vault ... on event 7": where nothing more is known than the
    // receiver and the event.
    static QString chainOf(const QString &receiver, int eventId);

private:
    Q_DISABLE_COPY(CauseTracker)

    struct Node
    {
        // An operation's slot keeps the name a handling left there, so that
        // the next handling in it finds its name shared more often.
        bool isOperation() const { return repeats == 0; }

        qint64 id = 0;
        qint64 cause = 0;
        QString receiver;
        int eventId = 0;
        int repeats = 0;    // 0 for an operation
    };

    const Node *find(qint64 id) const
    {
        if (id <= 0 || m_nodes.empty())
            return nullptr;
        const Node &node = m_nodes[size_t(id) % kRemembered];
        return node.id == id ? &node : nullptr;
    }
    // The handling that a handling with this cause was made inside, if known.
    const Node *parentHandling(qint64 cause) const
    {
        const Node *node = find(cause);
        // A delivery's cause is the operation that queued it, made inside the
        // handling wanted.
        if (node && node->isOperation())
            node = find(node->cause);
        return node;
    }
    Node &slot(qint64 id)
    {
        if (Q_UNLIKELY(m_nodes.empty()))
            allocate();
        return m_nodes[size_t(id) % kRemembered];
    }
    void allocate();

    // Enough for a chain past the depth limit with a few thousand other
    // events in between; older entries are overwritten.
    static constexpr size_t kRemembered = 4096;
    // A ring, indexed by id; allocated with the first note.
    std::vector<Node> m_nodes;
    bool m_warns = false;
    // The service's thread alone gives ids.
    static qint64 s_lastId;
};

#endif // CAUSETRACKER_H
