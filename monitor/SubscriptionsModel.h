#ifndef NOTIFYMONITOR_SUBSCRIPTIONSMODEL_H
#define NOTIFYMONITOR_SUBSCRIPTIONSMODEL_H

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QPair>

#include <vector>

#include "INotifyInspector.h"

namespace NotifyMonitor {
namespace Internal {

// The subscriptions view's rows, plugin and event id, oldest first. A pair
// is found by a hash and its row by a binary search on the serials, which
// rise with every row added: inserting or removing one costs about the same
// however many rows there are.
class SubscriptionsModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { Plugin, Event, ColumnCount };

    explicit SubscriptionsModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    void reset(const QList<NotifySubscription> &subscriptions);
    // False, and nothing changed, for a pair held already.
    bool add(const QString &pluginName, int eventId);
    // False, and nothing changed, for a pair not held.
    bool remove(const QString &pluginName, int eventId);

private:
    Q_DISABLE_COPY(SubscriptionsModel)

    using Pair = QPair<QString, int>;

    const Pair &pairAt(int row) const;
    void append(const Pair &pair);

    std::vector<quint64> m_serials;        // one per row, ascending
    QHash<quint64, Pair> m_pairs;          // by serial
    QHash<Pair, quint64> m_serialOfPair;
    quint64 m_nextSerial = 0;
};

} // namespace Internal
} // namespace NotifyMonitor

#endif // NOTIFYMONITOR_SUBSCRIPTIONSMODEL_H
