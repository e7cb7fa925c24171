#include "SubscriptionRegistry.h"

#include <QHash>

#include "OwnedName.h"

#include <algorithm>
#include <vector>

SubscriptionRegistry::SubscriptionRegistry() = default;

SubscriptionRegistry::~SubscriptionRegistry() = default;

size_t SubscriptionRegistry::PairHash::operator()(const Pair &pair) const
{
    return size_t(qHash(pair.pluginName, uint(pair.eventId)));
}

bool SubscriptionRegistry::insert(const QString &pluginName, int eventId)
{
    Pair pair{pluginName, eventId};
    if (m_byPair.find(pair) != m_byPair.end())
        return false;
    // Kept for as long as the pair is held, maybe past the plugin's module.
    ownCharacters(pair.pluginName);
    Subscribers &subscribers = m_byEvent[eventId];
    subscribers.entries.push_back(Entry{pair.pluginName, m_nextSerial++});
    subscribers.names = QStringList();
    m_byPair.emplace(std::move(pair), std::prev(subscribers.entries.end()));
    return true;
}

bool SubscriptionRegistry::remove(const QString &pluginName, int eventId)
{
    const auto held = m_byPair.find(Pair{pluginName, eventId});
    if (held == m_byPair.end())
        return false;
    const auto event = m_byEvent.find(eventId);
    event->second.entries.erase(held->second);
    event->second.names = QStringList();
    m_byPair.erase(held);
    // An event nobody subscribes to any more takes no room.
    if (event->second.entries.empty())
        m_byEvent.erase(event);
    return true;
}

void SubscriptionRegistry::subscribersOf(int eventId, QStringList &names) const
{
    const auto event = m_byEvent.find(eventId);
    if (event == m_byEvent.end()) {
        names.clear();
        return;
    }
    // Shared rather than copied name by name for every record: a push to K
    // subscribers would otherwise pay K reference counts and a walk of the
    // list's nodes before its first delivery.
    const Subscribers &subscribers = event->second;
    if (subscribers.names.isEmpty()) {
        subscribers.names.reserve(int(subscribers.entries.size()));
        for (const Entry &entry : subscribers.entries)
            subscribers.names.append(entry.pluginName);
    }
    names = subscribers.names;
}

QList<NotifySubscription> SubscriptionRegistry::entries() const
{
    struct Held
    {
        quint64 serial;
        NotifySubscription pair;
    };
    std::vector<Held> held;
    held.reserve(m_byPair.size());
    for (const auto &event : m_byEvent) {
        for (const Entry &entry : event.second.entries)
            held.push_back(Held{entry.serial, NotifySubscription{entry.pluginName, event.first}});
    }
    std::sort(held.begin(), held.end(),
              [](const Held &a, const Held &b) { return a.serial < b.serial; });
    QList<NotifySubscription> pairs;
    pairs.reserve(int(held.size()));
    for (Held &entry : held)
        pairs.append(std::move(entry.pair));
    return pairs;
}
