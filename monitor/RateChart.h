#ifndef NOTIFYMONITOR_RATECHART_H
#define NOTIFYMONITOR_RATECHART_H

#include <QVector>
#include <QWidget>

namespace NotifyMonitor {
namespace Internal {

// Deliveries per second over the last minute, one bar a second, newest on
// the right; painted with QPainter so that the monitor needs no chart
// library.
class RateChart : public QWidget
{
    Q_OBJECT

public:
    explicit RateChart(QWidget *parent = nullptr);

    void setSamples(const QVector<int> &perSecond);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // A round number at or above peak, so that the scale does not jitter.
    static int scaleFor(int peak);

    QVector<int> m_samples;
};

} // namespace Internal
} // namespace NotifyMonitor

#endif // NOTIFYMONITOR_RATECHART_H
