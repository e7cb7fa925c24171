#ifndef NOTIFYMONITOR_TIMELINEVIEW_H
#define NOTIFYMONITOR_TIMELINEVIEW_H

#include <QHash>
#include <QList>
#include <QPair>
#include <QPoint>
#include <QRectF>
#include <QStringList>
#include <QWidget>

#include <vector>

namespace NotifyMonitor {
namespace Internal {

class TrafficModel;

// The rows a traffic model shows, drawn on a time axis: a lane per plugin
// (and per poster thread) under the host's own, a box per send or delivery
// as long as its OnNotify ran (slow ones in a warning colour: over the
// watchdog's threshold, warned of, or among the slowest 1 %), operations
// as ticks, and for the selected row arrows from its causes and to its
// effects. The wheel zooms around the cursor, a drag pans, a ruler gives
// the time since the first row. It follows the newest rows until the user
// zooms or pans away from them, and again once they are back in view.
class TimelineView : public QWidget
{
    Q_OBJECT

public:
    explicit TimelineView(TrafficModel *model, QWidget *parent = nullptr);

    // A box is slow beyond this many microseconds of OnNotify (the
    // watchdog's threshold); 0: only by the warnings and the slowest 1 %.
    void setSlowThresholdUs(qint64 us);
    // Shows the box of a shown row of the model, -1 for none.
    void setSelectedRow(int shownRow);
    int selectedRow() const;

    bool isFollowing() const { return m_following; }
    // Where a row's box (or tick) is drawn; empty when it has none.
    QRectF boxRect(int shownRow);
    bool isSlow(int shownRow);
    // The selection's arrows as pairs of shown rows, cause first.
    QList<QPair<int, int>> arrows();
    QStringList laneTitles();
    // Microseconds since the first row at a widget x, and back.
    double timeAt(double x) const;
    double xAt(double us) const;
    // The items are built again before the next paint; paint costs are
    // measured apart from it.
    void rebuild();

signals:
    void rowClicked(int shownRow);

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Item
    {
        double start;   // µs since the first row
        double dur;     // µs; < 0 for a tick
        int lane;
        int depth;      // nesting within its lane
        int row;        // shown row
        qint64 id;
        qint64 cause;
        bool slow;
        bool failed;
    };

    void markDirty();
    void ensureBuilt();
    void follow();
    // After the user moved the view: following again when the newest rows
    // are in it.
    void userMoved();
    int itemAt(const QPoint &position);
    double laneTop(int lane) const;
    int laneHeight() const;
    double plotWidth() const;
    void paintRuler(class QPainter &painter);
    void paintLanes(class QPainter &painter);
    void paintArrows(class QPainter &painter);
    QPointF anchorIn(const Item &item, double at) const;
    QRectF rectOf(const Item &item) const;
    int itemOfRow(int row) const;

    TrafficModel *m_model;
    std::vector<Item> m_items;
    // Per lane, the items by start.
    std::vector<std::vector<int>> m_byLane;
    std::vector<double> m_longest;  // per lane
    QStringList m_lanes;
    QHash<qint64, int> m_itemOfId;
    // Per shown row, its item or -1.
    std::vector<int> m_itemOfRow;
    double m_end = 0;  // µs of the latest end
    bool m_dirty = true;

    double m_startUs = 0;
    double m_usPerPixel = 1;
    bool m_following = true;
    bool m_zoomed = false;
    qint64 m_slowThresholdUs = 0;
    qint64 m_selectedId = 0;
    int m_selectedRow = -1;

    QPoint m_pressAt;
    double m_pressStartUs = 0;
    bool m_dragging = false;
    bool m_pressed = false;
};

} // namespace Internal
} // namespace NotifyMonitor

#endif // NOTIFYMONITOR_TIMELINEVIEW_H
