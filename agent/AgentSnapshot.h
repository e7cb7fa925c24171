#ifndef AGENTSNAPSHOT_H
#define AGENTSNAPSHOT_H

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

#include "INotifyInspector.h"
#include "INotifyStatistics.h"

class JsonLine;

// A snapshot of the service: taken in the service's thread as plain copies,
// which costs that thread no formatting, and written in the agent's thread
// as lines of about PartBytes each, one at a time, as the client takes them
// (the shapes in AgentSnapshotParts). One taking serves every client that
// asked for it.
class AgentSnapshot
{
public:
    // What one line holds, about: at most this much of the entries.
    static constexpr int PartBytes = 64 * 1024;

    struct Data
    {
        QString plugins;   // a JSON array, written already
        bool hasService = false;
        QList<NotifySubscription> subscriptions;
        NotifyQueueState queue;
        bool hasStatistics = false;
        bool statisticsEnabled = false;
        int watchdogMs = 0;
        QList<NotifyDeliveryStats> deliveries;
        // Row for row beside deliveries.
        QList<NotifyDeliveryPercentiles> percentiles;
        QString watchdog;   // a JSON array, written already
    };

    // The answer to a request with id (-1: none given).
    AgentSnapshot(std::shared_ptr<const Data> data, qint64 id);

    // A plugin's name, null when it has none.
    static JsonLine &addName(JsonLine &json, const char *key, const QString &name);

    bool atEnd() const { return m_headWritten && !hasEntriesLeft(); }
    // The next line, with its line feed.
    QByteArray next();

private:
    bool hasEntriesLeft() const;
    QString head();
    QString part();
    // Appends the next entries to the arrays, until the part is full.
    void fill(QString *subscriptions, QString *deliveries);

    std::shared_ptr<const Data> m_data;
    qint64 m_id;
    bool m_headWritten = false;
    int m_subscription = 0;
    int m_delivery = 0;
};

#endif // AGENTSNAPSHOT_H
