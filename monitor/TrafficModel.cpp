#include "TrafficModel.h"

#include <QBrush>
#include <QColor>

#include <iterator>
#include <utility>

namespace NotifyMonitor {
namespace Internal {

// A limit below 1 becomes 1; a negative one would otherwise turn into a huge size_t.
TrafficModel::TrafficModel(int maxRows, QObject *parent)
    : QAbstractTableModel(parent)
    , m_maxRows(size_t(qMax(1, maxRows)))
{
}

int TrafficModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and the cells of a table have no children.
    return parent.isValid() ? 0 : int(m_shown.size());
}

int TrafficModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString TrafficModel::columnTitle(int column)
{
    switch (column) {
    case Time: return tr("Time");
    case Kind: return tr("Kind");
    case Source: return tr("Source");
    case Plugin: return tr("Plugin");
    case Event: return tr("Event");
    case Param1: return tr("Param 1");
    case Param2: return tr("Param 2");
    case Result: return tr("Result");
    case Queued: return tr("Queued");
    case Id: return tr("Id");
    case Cause: return tr("Cause");
    default: return QString();
    }
}

QString TrafficModel::cellText(const TrafficRow &row, int column)
{
    switch (column) {
    case Time: return row.timeText();
    case Kind: return row.kindText();
    case Source:
        if (row.isDelivery())
            return tr("delivery");
        return row.source;
    case Plugin: return row.pluginText();
    case Event: return row.hasEvent() ? QString::number(row.event.eventId) : QString();
    case Param1: return row.hasParams() ? QString::number(row.event.param1) : QString();
    case Param2: return row.hasParams() ? QString::number(row.event.param2) : QString();
    case Result: return row.resultText();
    case Queued: return row.queuedText();
    // 0: not known, or made outside any call.
    case Id: return !row.isCommand() && row.event.id != 0 ? QString::number(row.event.id) : QString();
    case Cause:
        return !row.isCommand() && row.event.cause != 0 ? QString::number(row.event.cause) : QString();
    default: return QString();
    }
}

QVariant TrafficModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= ColumnCount)
        return QVariant();
    const TrafficRow &shown = row(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return index.column() == Time ? timeText(index.row()) : cellText(shown, index.column());
    case Qt::ToolTipRole:
        // The whole text, however narrow the column.
        return index.column() == Result || index.column() == Plugin || index.column() == Source
            ? QVariant(cellText(shown, index.column())) : QVariant();
    case Qt::BackgroundRole:
        if (m_currentSerial >= m_firstSerial
            && shown.isRelatedTo(m_rows[size_t(m_currentSerial - m_firstSerial)]))
            return QBrush(QColor(0xff, 0xf0, 0xc0));
        return QVariant();
    case Qt::ForegroundRole:
        // A broadcast reaches every plugin; one that does not receive is no
        // fault of anyone's: grey, where red is for real refusals.
        if (shown.isNonReceiver())
            return QBrush(QColor(0x90, 0x90, 0x90));
        if (!shown.isCommand() && shown.event.outcome != NotifyTrafficEvent::Done)
            return QBrush(QColor(0xb0, 0x20, 0x20));
        if (shown.isTyped())
            return QBrush(QColor(0x20, 0x40, 0xa0));
        return QVariant();
    default:
        return QVariant();
    }
}

QVariant TrafficModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (section == Time && m_timeMode == SinceFirst)
        return tr("Since First");
    if (section == Time && m_timeMode == SincePrevious)
        return tr("Since Previous");
    return columnTitle(section);
}

const TrafficRow &TrafficModel::row(int shownRow) const
{
    // Turns a visible position into a serial, then into an index: with m_firstSerial 20, serial 25
    // is m_rows[5]. shownRow must lie between 0 and rowCount() - 1, which data() tests before it
    // calls this.
    return m_rows[size_t(m_shown[size_t(shownRow)] - m_firstSerial)];
}

const TrafficRow *TrafficModel::keptRowOfId(qint64 id) const
{
    if (id <= 0)
        return nullptr;
    for (const TrafficRow &kept : m_rows) {
        if (!kept.isCommand() && kept.event.id == id)
            return &kept;
    }
    return nullptr;
}

int TrafficModel::shownRowOfId(qint64 id) const
{
    for (int shownRow = 0; id > 0 && shownRow < rowCount(); ++shownRow) {
        if (!row(shownRow).isCommand() && row(shownRow).event.id == id)
            return shownRow;
    }
    return -1;
}

void TrafficModel::append(TrafficBatch batch)
{
    // Rows beyond the bound in the batch itself would be dropped at once.
    if (batch.size() > m_maxRows) {
        const size_t excess = batch.size() - m_maxRows;
        batch.erase(batch.begin(), batch.begin() + std::ptrdiff_t(excess));
        m_dropped += qint64(excess);
    }
    if (batch.empty())
        return;
    const size_t total = m_rows.size() + batch.size();
    if (total > m_maxRows)
        dropOldest(total - m_maxRows);

    // With a limit of 100, 90 rows from serial 0 and a batch of 30, dropOldest(20) leaves 70 rows
    // from serial 20, so the batch starts at serial 90.
    const qint64 firstNew = m_firstSerial + qint64(m_rows.size());
    std::deque<qint64> shownNew;
    // Matching comes before the insertion below, which moves the rows out of the batch.
    for (size_t i = 0; i < batch.size(); ++i) {
        if (m_filter.matches(batch[i]))
            shownNew.push_back(firstNew + qint64(i));
    }
    m_rows.insert(m_rows.end(), std::make_move_iterator(batch.begin()),
                  std::make_move_iterator(batch.end()));
    // The new rows are kept even if none is visible; the views then need no signal.
    if (shownNew.empty())
        return;
    const int first = int(m_shown.size());
    beginInsertRows(QModelIndex(), first, first + int(shownNew.size()) - 1);
    m_shown.insert(m_shown.end(), shownNew.begin(), shownNew.end());
    endInsertRows();
}

// count must not exceed m_rows.size(); append() ensures this by first cutting the batch to
// m_maxRows.
void TrafficModel::dropOldest(size_t count)
{
    // The first serial that stays. Because m_shown is ascending, the visible rows to remove form a
    // run at its front, which one removal signal covers.
    const qint64 end = m_firstSerial + qint64(count);
    size_t hidden = 0;
    while (hidden < m_shown.size() && m_shown[hidden] < end)
        ++hidden;
    if (hidden > 0) {
        beginRemoveRows(QModelIndex(), 0, int(hidden) - 1);
        m_shown.erase(m_shown.begin(), m_shown.begin() + std::ptrdiff_t(hidden));
    }
    m_rows.erase(m_rows.begin(), m_rows.begin() + std::ptrdiff_t(count));
    m_firstSerial = end;
    m_dropped += qint64(count);
    // Ended only now because views may read rows in response, and row() needs m_shown, m_rows and
    // m_firstSerial to agree.
    if (hidden > 0)
        endRemoveRows();
}

void TrafficModel::clear()
{
    beginResetModel();
    // Serials move past the discarded rows rather than restarting, so none is used twice.
    m_firstSerial += qint64(m_rows.size());
    m_rows.clear();
    m_shown.clear();
    m_dropped = 0;
    endResetModel();
}

void TrafficModel::setFilter(const TrafficFilter &filter)
{
    beginResetModel();
    m_filter = filter;
    rebuildShown();
    endResetModel();
}

void TrafficModel::setCurrentRow(int shownRow)
{
    m_currentSerial = shownRow >= 0 && shownRow < rowCount() ? m_shown[size_t(shownRow)] : -1;
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1), {Qt::BackgroundRole});
}

void TrafficModel::setTimeMode(TimeMode mode)
{
    if (mode == m_timeMode)
        return;
    m_timeMode = mode;
    emit headerDataChanged(Qt::Horizontal, Time, Time);
    if (rowCount() > 0)
        emit dataChanged(index(0, Time), index(rowCount() - 1, Time), {Qt::DisplayRole});
}

// Seconds with the milliseconds the events carry, signed: "+1.250 s".
QString TrafficModel::timeText(int shownRow) const
{
    const TrafficRow &shown = row(shownRow);
    if (m_timeMode == Clock)
        return shown.timeText();
    qint64 origin = shown.event.timeMs;
    if (m_timeMode == SinceFirst)
        origin = m_rows.front().event.timeMs;
    else if (shownRow > 0)
        origin = row(shownRow - 1).event.timeMs;
    const qint64 ms = shown.event.timeMs - origin;
    const qint64 magnitude = ms < 0 ? -ms : ms;
    return QStringLiteral("%1%2.%3 s")
        .arg(ms < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(magnitude / 1000)
        .arg(magnitude % 1000, 3, 10, QLatin1Char('0'));
}

void TrafficModel::rebuildShown()
{
    m_shown.clear();
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_filter.matches(m_rows[i]))
            m_shown.push_back(m_firstSerial + qint64(i));
    }
}

} // namespace Internal
} // namespace NotifyMonitor
