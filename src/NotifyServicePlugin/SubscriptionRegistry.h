#ifndef SUBSCRIPTIONREGISTRY_H
#define SUBSCRIPTIONREGISTRY_H

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "INotifyInspector.h"

#include <cstddef>
#include <list>
#include <unordered_map>

// Which plugin wants which event ids: each pair of plugin name and event id
// held at most once. Kept by event id, each event's subscribers in the order
// they subscribed, with an index by pair beside it, so that testing, adding
// and removing a pair cost the same however many ids one plugin holds, and
// finding an event's K subscribers costs K the first time after a change of
// that event's subscriptions and nothing more until the next.
class SubscriptionRegistry
{
public:
    SubscriptionRegistry();
    ~SubscriptionRegistry();

    // Places the pair after every subscriber of eventId held now; false,
    // and nothing changed, when the pair is held already. The registry keeps
    // a name with characters of its own (ownCharacters).
    bool insert(const QString &pluginName, int eventId);
    // False when the pair was not held.
    bool remove(const QString &pluginName, int eventId);

    bool isEmpty() const { return m_byPair.empty(); }

    // The subscribers of eventId, oldest first, replacing what names held:
    // a list shared with the registry, which later changes leave untouched.
    void subscribersOf(int eventId, QStringList &names) const;
    // Every pair, oldest first.
    QList<NotifySubscription> entries() const;

private:
    Q_DISABLE_COPY(SubscriptionRegistry)

    struct Entry
    {
        QString pluginName;
        quint64 serial; // orders entries across event ids
    };
    using Entries = std::list<Entry>;
    struct Subscribers
    {
        Entries entries;
        // What subscribersOf hands out, built on demand; empty once an edit
        // has made it stale (an event held has at least one subscriber).
        mutable QStringList names;
    };

    struct Pair
    {
        QString pluginName;
        int eventId;

        bool operator==(const Pair &other) const
        {
            return eventId == other.eventId && pluginName == other.pluginName;
        }
    };
    struct PairHash
    {
        size_t operator()(const Pair &pair) const;
    };

    // Both keep their elements in place as they grow, so the iterators in
    // m_byPair stay valid.
    std::unordered_map<int, Subscribers> m_byEvent;
    std::unordered_map<Pair, Entries::iterator, PairHash> m_byPair;
    quint64 m_nextSerial = 0;
};

#endif // SUBSCRIPTIONREGISTRY_H
