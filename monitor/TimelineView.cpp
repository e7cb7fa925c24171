#include "TimelineView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "TimelineLanes.h"
#include "TrafficModel.h"

namespace NotifyMonitor {
namespace Internal {

namespace {

const int kRulerHeight = 20;
// Lanes share the height, each between these.
const int kLaneHeight = 24;
const int kThinLane = 12;
const int kLabelWidth = 130;
// A box this close to the cursor is hit.
const int kHitSlack = 2;

const QColor kBox(70, 130, 180);
const QColor kSlowBox(230, 120, 0);
const QColor kFailedBox(190, 60, 60);
const QColor kTick(60, 60, 60);
const QColor kArrow(200, 0, 120);

// The time on the one clock, or the wall clock of an event without it.
double eventTime(const NotifyTrafficEvent &event, qint64 wallOffset)
{
    return event.timeUs != 0 ? double(event.timeUs) : double(event.timeMs * 1000 - wallOffset);
}

// Ruler steps of 1, 2 and 5 times a power of ten microseconds.
double rulerStep(double usPerPixel)
{
    const double least = usPerPixel * 90;
    double step = 1;
    while (step < least) {
        if (step * 2 >= least)
            return step * 2;
        if (step * 5 >= least)
            return step * 5;
        step *= 10;
    }
    return step;
}

QString timeText(double us)
{
    if (std::abs(us) >= 1e6)
        return QStringLiteral("%1 s").arg(us / 1e6, 0, 'f', 3);
    if (std::abs(us) >= 1e3)
        return QStringLiteral("%1 ms").arg(us / 1e3, 0, 'f', 3);
    return QStringLiteral("%1 µs").arg(us, 0, 'f', 0);
}

} // namespace

TimelineView::TimelineView(TrafficModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("timelineView"));
    setMinimumHeight(kRulerHeight + 3 * kThinLane);
    setMouseTracking(false);
    setFocusPolicy(Qt::ClickFocus);
    connect(model, &QAbstractItemModel::rowsInserted, this, &TimelineView::markDirty);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &TimelineView::markDirty);
    connect(model, &QAbstractItemModel::modelReset, this, &TimelineView::markDirty);
    connect(model, &QAbstractItemModel::layoutChanged, this, &TimelineView::markDirty);
}

void TimelineView::setSlowThresholdUs(qint64 us)
{
    if (us == m_slowThresholdUs)
        return;
    m_slowThresholdUs = us;
    markDirty();
}

void TimelineView::markDirty()
{
    m_dirty = true;
    update();
}

void TimelineView::ensureBuilt()
{
    if (m_dirty)
        rebuild();
}

void TimelineView::rebuild()
{
    m_dirty = false;
    m_items.clear();
    m_itemOfId.clear();
    TimelineLanes lanes;
    const int rows = m_model->rowCount();
    qint64 wallOffset = 0;
    for (int row = 0; row < rows; ++row) {
        const NotifyTrafficEvent &event = m_model->row(row).event;
        if (!m_model->row(row).isCommand() && event.timeUs != 0) {
            wallOffset = event.timeMs * 1000 - event.timeUs;
            break;
        }
    }
    double origin = 0;
    bool haveOrigin = false;
    QSet<qint64> warned;
    std::vector<double> handlerTimes;
    m_items.reserve(size_t(rows));
    m_itemOfRow.assign(size_t(rows), -1);
    m_itemOfId.reserve(rows);
    for (int row = 0; row < rows; ++row) {
        const TrafficRow &shown = m_model->row(row);
        if (shown.isCommand())
            continue;
        const NotifyTrafficEvent &event = shown.event;
        if (event.kind == NotifyTrafficEvent::Slow) {
            warned.insert(event.cause);
            continue;
        }
        const bool call = TimelineLanes::isCall(event.kind);
        if (!call && !TimelineLanes::isOperation(event.kind))
            continue;
        const double at = eventTime(event, wallOffset);
        if (!haveOrigin || at < origin) {
            origin = at;
            haveOrigin = true;
        }
        Item item;
        item.start = at;
        item.dur = call && event.handlerUs >= 0 ? double(event.handlerUs) : -1;
        item.lane = lanes.laneOf(event);
        item.depth = 0;
        item.row = row;
        item.id = event.id;
        item.cause = event.cause;
        item.slow = false;
        item.failed = event.outcome != NotifyTrafficEvent::Done;
        if (item.dur >= 0)
            handlerTimes.push_back(item.dur);
        m_items.push_back(item);
    }
    // The slowest 1 %, once there are enough calls for it to mean a few.
    double slowest = -1;
    if (handlerTimes.size() >= 100) {
        const size_t at = handlerTimes.size() - handlerTimes.size() / 100;
        std::nth_element(handlerTimes.begin(), handlerTimes.begin() + long(at), handlerTimes.end());
        slowest = handlerTimes[at];
    }
    m_lanes.clear();
    for (const TimelineLanes::Lane &lane : lanes.lanes())
        m_lanes.append(TimelineLanes::title(lane));
    m_byLane.assign(size_t(m_lanes.size()), {});
    m_longest.assign(size_t(m_lanes.size()), 0);
    m_end = 0;
    for (int i = 0; i < int(m_items.size()); ++i) {
        Item &item = m_items[size_t(i)];
        item.start -= origin;
        item.slow = item.dur >= 0
            && (warned.contains(item.id) || (m_slowThresholdUs > 0 && item.dur > double(m_slowThresholdUs))
                || (slowest > 0 && item.dur > slowest));
        m_byLane[size_t(item.lane)].push_back(i);
        m_longest[size_t(item.lane)] = std::max(m_longest[size_t(item.lane)], std::max(item.dur, 0.0));
        m_end = std::max(m_end, item.start + std::max(item.dur, 1.0));
        m_itemOfRow[size_t(item.row)] = i;
        if (item.id != 0)
            m_itemOfId.insert(item.id, i);
    }
    for (std::vector<int> &lane : m_byLane) {
        std::stable_sort(lane.begin(), lane.end(), [this](int a, int b) {
            const Item &x = m_items[size_t(a)];
            const Item &y = m_items[size_t(b)];
            return x.start < y.start || (x.start == y.start && x.dur > y.dur);
        });
        // Nested calls (a receiver called again inside its own call) sit
        // inside the box that holds them.
        std::vector<double> open;
        for (const int index : lane) {
            Item &item = m_items[size_t(index)];
            while (!open.empty() && open.back() < item.start)
                open.pop_back();
            item.depth = int(open.size());
            if (item.dur >= 0)
                open.push_back(item.start + item.dur);
        }
    }
    if (m_selectedId != 0) {
        const auto found = m_itemOfId.constFind(m_selectedId);
        m_selectedRow = found == m_itemOfId.constEnd() ? -1 : m_items[size_t(*found)].row;
    }
    if (m_following)
        follow();
}

void TimelineView::follow()
{
    const double width = plotWidth();
    if (!m_zoomed) {
        // The whole run, until the user zooms.
        m_usPerPixel = std::max(m_end * 1.02, 10.0) / width;
        m_startUs = 0;
        return;
    }
    m_startUs = m_end - width * m_usPerPixel * 0.98;
}

void TimelineView::userMoved()
{
    m_following = m_startUs + plotWidth() * m_usPerPixel >= m_end;
    update();
}

double TimelineView::plotWidth() const
{
    return std::max(10, width() - kLabelWidth);
}

int TimelineView::laneHeight() const
{
    const int lanes = std::max(1, int(m_lanes.size()));
    return std::max(kThinLane, std::min(kLaneHeight, (height() - kRulerHeight) / lanes));
}

double TimelineView::laneTop(int lane) const
{
    return kRulerHeight + lane * laneHeight();
}

double TimelineView::timeAt(double x) const
{
    return m_startUs + (x - kLabelWidth) * m_usPerPixel;
}

double TimelineView::xAt(double us) const
{
    return kLabelWidth + (us - m_startUs) / m_usPerPixel;
}

void TimelineView::setSelectedRow(int shownRow)
{
    ensureBuilt();
    const int found = itemOfRow(shownRow);
    m_selectedRow = found < 0 ? -1 : shownRow;
    m_selectedId = found < 0 ? 0 : m_items[size_t(found)].id;
    if (found >= 0) {
        // Its box in view: centred when it is not.
        const Item &item = m_items[size_t(found)];
        const double end = item.start + std::max(item.dur, 1.0);
        if (item.start < m_startUs || end > timeAt(width())) {
            m_startUs = item.start - plotWidth() * m_usPerPixel / 2;
            m_zoomed = true;
            userMoved();
        }
    }
    update();
}

int TimelineView::selectedRow() const
{
    return m_selectedRow;
}

QRectF TimelineView::boxRect(int shownRow)
{
    ensureBuilt();
    const int found = itemOfRow(shownRow);
    return found < 0 ? QRectF() : rectOf(m_items[size_t(found)]);
}

int TimelineView::itemOfRow(int row) const
{
    return row >= 0 && size_t(row) < m_itemOfRow.size() ? m_itemOfRow[size_t(row)] : -1;
}

QRectF TimelineView::rectOf(const Item &item) const
{
    if (item.dur < 0)
        return QRectF(xAt(item.start) - 1, laneTop(item.lane) + 2, 3, laneHeight() - 4);
    // Nested boxes inset, as far as the lane leaves room.
    const int depth = std::min(item.depth, (laneHeight() - 8) / 6);
    return QRectF(xAt(item.start), laneTop(item.lane) + 3 + depth * 3,
                  std::max(2.0, item.dur / m_usPerPixel), laneHeight() - 6 - depth * 6);
}

bool TimelineView::isSlow(int shownRow)
{
    ensureBuilt();
    const int found = itemOfRow(shownRow);
    return found >= 0 && m_items[size_t(found)].slow;
}

QList<QPair<int, int>> TimelineView::arrows()
{
    ensureBuilt();
    QList<QPair<int, int>> pairs;
    const int selected = itemOfRow(m_selectedRow);
    if (selected < 0)
        return pairs;
    // Up the chain of causes, then the selection's own effects.
    int effect = selected;
    QSet<int> seen{effect};
    for (;;) {
        const auto cause = m_itemOfId.constFind(m_items[size_t(effect)].cause);
        if (m_items[size_t(effect)].cause == 0 || cause == m_itemOfId.constEnd() || seen.contains(*cause))
            break;
        pairs.append({m_items[size_t(*cause)].row, m_items[size_t(effect)].row});
        seen.insert(*cause);
        effect = *cause;
    }
    const qint64 id = m_items[size_t(selected)].id;
    if (id == 0)
        return pairs;
    // A scan, once per frame with a selection: cheaper than keeping every
    // row's effects as the rows come.
    for (const Item &item : m_items) {
        if (item.cause == id)
            pairs.append({m_items[size_t(selected)].row, item.row});
    }
    return pairs;
}

QStringList TimelineView::laneTitles()
{
    ensureBuilt();
    return m_lanes;
}

void TimelineView::paintEvent(QPaintEvent *)
{
    ensureBuilt();
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    paintLanes(painter);
    paintArrows(painter);
    paintRuler(painter);
}

void TimelineView::paintRuler(QPainter &painter)
{
    painter.fillRect(QRectF(0, 0, width(), kRulerHeight), palette().window());
    painter.setPen(palette().color(QPalette::WindowText));
    const double step = rulerStep(m_usPerPixel);
    const double first = std::ceil(m_startUs / step) * step;
    for (double us = first; us <= timeAt(width()); us += step) {
        const double x = xAt(us);
        painter.drawLine(QPointF(x, kRulerHeight - 5), QPointF(x, kRulerHeight));
        painter.drawText(QPointF(x + 3, kRulerHeight - 6), timeText(us));
    }
    painter.drawLine(QPointF(0, kRulerHeight), QPointF(width(), kRulerHeight));
}

void TimelineView::paintLanes(QPainter &painter)
{
    const double viewStart = m_startUs;
    const double viewEnd = timeAt(width());
    for (int lane = 0; lane < m_lanes.size(); ++lane) {
        const double top = laneTop(lane);
        if (top > height())
            break;
        if (lane % 2)
            painter.fillRect(QRectF(kLabelWidth, top, width() - kLabelWidth, laneHeight()),
                             palette().alternateBase());
        const std::vector<int> &items = m_byLane[size_t(lane)];
        // The first that may reach into view: none starts earlier than the
        // lane's longest call before the view.
        const double from = viewStart - m_longest[size_t(lane)];
        auto it = std::lower_bound(items.begin(), items.end(), from, [this](int index, double at) {
            return m_items[size_t(index)].start < at;
        });
        // Boxes of less than a pixel that fall on the pixel last drawn are
        // drawn once: a frame costs the width, not the rows.
        int lastPixel = INT_MIN;
        int lastDepth = -1;
        for (; it != items.end(); ++it) {
            const Item &item = m_items[size_t(*it)];
            if (item.start > viewEnd)
                break;
            const double end = item.start + std::max(item.dur, 0.0);
            if (end < viewStart)
                continue;
            const int pixel = int(xAt(item.start));
            const bool tiny = item.dur < 0 || item.dur / m_usPerPixel < 1;
            if (tiny && pixel == lastPixel && item.depth == lastDepth && !item.slow && item.row != m_selectedRow)
                continue;
            lastPixel = pixel;
            lastDepth = item.depth;
            const QRectF box = rectOf(item);
            if (item.dur < 0) {
                painter.fillRect(box, item.failed ? kFailedBox : kTick);
            } else {
                painter.fillRect(box, item.slow ? kSlowBox : item.failed ? kFailedBox : kBox);
            }
            if (item.row == m_selectedRow) {
                painter.setPen(QPen(palette().color(QPalette::Text), 2));
                painter.drawRect(box.adjusted(-1, -1, 1, 1));
            }
        }
    }
    // The lanes' names over whatever reaches under them.
    painter.fillRect(QRectF(0, kRulerHeight, kLabelWidth, height()), palette().window());
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics metrics(font());
    for (int lane = 0; lane < m_lanes.size(); ++lane) {
        const double top = laneTop(lane);
        painter.drawText(QRectF(4, top, kLabelWidth - 8, laneHeight()), Qt::AlignVCenter | Qt::AlignLeft,
                         metrics.elidedText(m_lanes.at(lane), Qt::ElideMiddle, kLabelWidth - 8));
    }
}

QPointF TimelineView::anchorIn(const Item &item, double at) const
{
    const double end = item.start + std::max(item.dur, 0.0);
    return QPointF(xAt(std::min(std::max(at, item.start), end)), laneTop(item.lane) + laneHeight() / 2.0);
}

void TimelineView::paintArrows(QPainter &painter)
{
    const QList<QPair<int, int>> pairs = arrows();
    if (pairs.isEmpty())
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kArrow, 1.5));
    painter.setBrush(kArrow);
    for (const auto &pair : pairs) {
        const Item &cause = m_items[size_t(itemOfRow(pair.first))];
        const Item &effect = m_items[size_t(itemOfRow(pair.second))];
        const QPointF from = anchorIn(cause, effect.start);
        const QPointF to(xAt(effect.start), laneTop(effect.lane) + laneHeight() / 2.0);
        painter.drawLine(from, to);
        // The head, pointing along the line.
        const double angle = std::atan2(to.y() - from.y(), to.x() - from.x());
        QPainterPath head;
        head.moveTo(to);
        head.lineTo(to - QPointF(std::cos(angle - 0.4) * 8, std::sin(angle - 0.4) * 8));
        head.lineTo(to - QPointF(std::cos(angle + 0.4) * 8, std::sin(angle + 0.4) * 8));
        head.closeSubpath();
        painter.drawPath(head);
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
}

int TimelineView::itemAt(const QPoint &position)
{
    ensureBuilt();
    const int lane = (position.y() - kRulerHeight) / laneHeight();
    if (position.y() < kRulerHeight || lane >= m_lanes.size() || position.x() < kLabelWidth)
        return -1;
    const double at = timeAt(position.x());
    const double slack = kHitSlack * m_usPerPixel;
    int best = -1;
    for (const int index : m_byLane[size_t(lane)]) {
        const Item &item = m_items[size_t(index)];
        if (item.start - slack > at)
            break;
        const double end = item.start + std::max(item.dur, 0.0) + slack;
        // The innermost that holds the point.
        if (end >= at && (best < 0 || item.depth >= m_items[size_t(best)].depth))
            best = index;
    }
    return best;
}

void TimelineView::wheelEvent(QWheelEvent *event)
{
    ensureBuilt();
#if QT_VERSION >= QT_VERSION_CHECK(5, 14, 0)
    const double x = event->position().x();
#else
    const double x = event->pos().x();
#endif
    const int delta = event->angleDelta().y();
    if (delta == 0)
        return;
    // The time under the cursor stays under it.
    const double anchor = timeAt(x);
    m_usPerPixel = std::max(0.001, m_usPerPixel * std::pow(0.8, delta / 120.0));
    m_startUs = anchor - (x - kLabelWidth) * m_usPerPixel;
    m_zoomed = true;
    userMoved();
    event->accept();
}

void TimelineView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressed = true;
    m_pressAt = event->pos();
    m_pressStartUs = m_startUs;
    m_dragging = false;
}

void TimelineView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed)
        return;
    const int dx = event->pos().x() - m_pressAt.x();
    if (!m_dragging && std::abs(dx) < 4)
        return;
    m_dragging = true;
    m_startUs = m_pressStartUs - dx * m_usPerPixel;
    m_zoomed = true;
    userMoved();
}

void TimelineView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    m_pressed = false;
    if (m_dragging)
        return;
    const int index = itemAt(event->pos());
    if (index < 0)
        return;
    const int row = m_items[size_t(index)].row;
    m_selectedRow = row;
    m_selectedId = m_items[size_t(index)].id;
    update();
    emit rowClicked(row);
}

void TimelineView::resizeEvent(QResizeEvent *)
{
    if (m_following)
        follow();
}

} // namespace Internal
} // namespace NotifyMonitor
