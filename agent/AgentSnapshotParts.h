#ifndef AGENTSNAPSHOTPARTS_H
#define AGENTSNAPSHOTPARTS_H

#include <QJsonArray>
#include <QJsonObject>

// A snapshot as the agent sends it: one "snapshot" line, or, when it is big,
// a first "snapshot" line that carries "more":true and "snapshot_part" lines
// after it, each adding to the snapshot's "subscriptions" and to its
// statistics' "deliveries", the last without "more". Other lines may come
// between the parts. A reader puts the parts together again.
class AgentSnapshotParts
{
public:
    static constexpr const char *PartType = "snapshot_part";
    static constexpr const char *MoreKey = "more";

    // line is any line of the agent's: true once it completes a snapshot,
    // which *snapshot then holds whole, in the shape of a one-line snapshot.
    bool take(const QJsonObject &line, QJsonObject *snapshot);
    // A snapshot begun and not yet complete is forgotten.
    void reset();
    bool isOpen() const { return m_open; }

private:
    void add(const QJsonObject &part);
    QJsonObject finish();

    bool m_open = false;
    QJsonObject m_head;
    QJsonArray m_subscriptions;
    QJsonArray m_deliveries;
};

#endif // AGENTSNAPSHOTPARTS_H
