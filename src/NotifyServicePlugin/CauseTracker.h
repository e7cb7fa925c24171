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
    void noteOperation(qint64 id, qint64 cause);
    // A send or delivery with this id begins. Returns how many times in a
    // row receiver has now handled eventId, each made inside the one
    // before (1 for the first).
    int noteHandling(qint64 id, qint64 cause, const QString &receiver, int eventId);

    // Whether a handling at depth, the repeats-th in a row, is the one to
    // report its chain: each chain crosses either limit once.
    static bool trips(int depth, int repeats)
    {
        return depth == TripDepth || (repeats == RepeatLimit && depth < TripDepth);
    }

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
        qint64 id = 0;
        qint64 cause = 0;
        QString receiver;   // null for an operation
        int eventId = 0;
        int repeats = 0;
    };

    const Node *find(qint64 id) const;
    // The handling that a handling with this cause was made inside, if known.
    const Node *parentHandling(qint64 cause) const;
    Node &slot(qint64 id);

    // A ring, indexed by id; allocated with the first note.
    std::vector<Node> m_nodes;
    // The service's thread alone gives ids.
    static qint64 s_lastId;
};

#endif // CAUSETRACKER_H
