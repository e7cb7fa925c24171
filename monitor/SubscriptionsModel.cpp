#include "SubscriptionsModel.h"

#include <algorithm>

namespace NotifyMonitor {
namespace Internal {

SubscriptionsModel::SubscriptionsModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

int SubscriptionsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_serials.size());
}

int SubscriptionsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

const SubscriptionsModel::Pair &SubscriptionsModel::pairAt(int row) const
{
    return *m_pairs.find(m_serials[size_t(row)]);
}

QVariant SubscriptionsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return QVariant();
    if (role == Qt::TextAlignmentRole && index.column() == Event)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return QVariant();
    const Pair &pair = pairAt(index.row());
    if (index.column() == Event)
        return QString::number(pair.second);
    // The empty name is a name: shown as the scenario language writes it.
    return pair.first.isEmpty() && !pair.first.isNull() ? QStringLiteral("\"\"") : pair.first;
}

QVariant SubscriptionsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    return section == Plugin ? tr("Plugin") : tr("Event");
}

void SubscriptionsModel::append(const Pair &pair)
{
    const quint64 serial = m_nextSerial++;
    m_serials.push_back(serial);
    m_pairs.insert(serial, pair);
    m_serialOfPair.insert(pair, serial);
}

void SubscriptionsModel::reset(const QList<NotifySubscription> &subscriptions)
{
    beginResetModel();
    m_serials.clear();
    m_pairs.clear();
    m_serialOfPair.clear();
    m_serials.reserve(size_t(subscriptions.size()));
    for (const NotifySubscription &subscription : subscriptions)
        append(Pair(subscription.pluginName, subscription.eventId));
    endResetModel();
}

bool SubscriptionsModel::add(const QString &pluginName, int eventId)
{
    const Pair pair(pluginName, eventId);
    if (m_serialOfPair.contains(pair))
        return false;
    const int row = rowCount();
    beginInsertRows(QModelIndex(), row, row);
    append(pair);
    endInsertRows();
    return true;
}

bool SubscriptionsModel::remove(const QString &pluginName, int eventId)
{
    const auto found = m_serialOfPair.find(Pair(pluginName, eventId));
    if (found == m_serialOfPair.end())
        return false;
    const quint64 serial = found.value();
    const auto position = std::lower_bound(m_serials.begin(), m_serials.end(), serial);
    const int row = int(position - m_serials.begin());
    beginRemoveRows(QModelIndex(), row, row);
    m_serials.erase(position);
    m_pairs.remove(serial);
    m_serialOfPair.erase(found);
    endRemoveRows();
    return true;
}

} // namespace Internal
} // namespace NotifyMonitor
