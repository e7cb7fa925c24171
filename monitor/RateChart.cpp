/*
 * Draws a bar chart from a list of counts that setSamples replaces as a whole. A changed list
 * schedules a repaint, and paintEvent then works out everything else afresh: the peak gives the
 * scale, the width of the scale's text gives the left margin, and the plot takes what remains.
 * Nothing but the samples is kept between paints.
 */
#include "RateChart.h"

#include <QLocale>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace NotifyMonitor {
namespace Internal {

RateChart::RateChart(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// An equal list causes no repaint, so an idle chart costs only the comparison.
void RateChart::setSamples(const QVector<int> &perSecond)
{
    if (perSecond == m_samples)
        return;
    m_samples = perSecond;
    update();
}

QSize RateChart::sizeHint() const
{
    return QSize(320, 140);
}

QSize RateChart::minimumSizeHint() const
{
    return QSize(160, 90);
}

// Climbs through 1, 2, 5, 10, 20, 50 and so on to the first step that reaches peak: 37 passes 10
// and 20 and gives 50. A peak of 0 gives 1, so paintEvent never divides by zero.
int RateChart::scaleFor(int peak)
{
    int scale = 1;
    while (scale < peak) {
        if (scale * 2 >= peak)
            return scale * 2;
        if (scale * 5 >= peak)
            return scale * 5;
        scale *= 10;
    }
    return scale;
}

void RateChart::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QPalette &colors = palette();
    painter.fillRect(rect(), colors.base());

    const QFontMetrics metrics = fontMetrics();
    const int peak = m_samples.isEmpty() ? 0 : *std::max_element(m_samples.begin(), m_samples.end());
    const int scale = scaleFor(peak);
    const QString scaleText = QLocale().toString(scale) + tr("/s");
    const int left = metrics.horizontalAdvance(scaleText) + 8;
    const int top = metrics.height() + 4;
    const QRect plot(left, top, width() - left - 6, height() - top - metrics.height() - 6);
    // Too small for a readable plot: only the background is painted.
    if (plot.width() < 10 || plot.height() < 10)
        return;

    painter.setPen(colors.color(QPalette::Text));
    painter.drawText(QRect(0, top - metrics.height() / 2, left - 4, metrics.height()),
                     Qt::AlignRight | Qt::AlignVCenter, scaleText);
    painter.drawText(QRect(0, plot.bottom() - metrics.height() / 2, left - 4, metrics.height()),
                     Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("0"));
    const int last = m_samples.isEmpty() ? 0 : m_samples.last();
    painter.drawText(QRect(left, 0, plot.width(), top), Qt::AlignLeft | Qt::AlignVCenter,
                     tr("deliveries per second, last minute: now %1, peak %2")
                         .arg(QLocale().toString(last), QLocale().toString(peak)));
    painter.drawText(QRect(left, plot.bottom() + 3, plot.width(), metrics.height()),
                     Qt::AlignLeft | Qt::AlignTop, tr("-60 s"));
    painter.drawText(QRect(left, plot.bottom() + 3, plot.width(), metrics.height()),
                     Qt::AlignRight | Qt::AlignTop, tr("now"));

    QColor grid = colors.color(QPalette::Mid);
    painter.setPen(grid);
    painter.drawRect(plot.adjusted(0, 0, -1, -1));
    painter.drawLine(plot.left(), plot.center().y(), plot.right(), plot.center().y());

    if (m_samples.isEmpty())
        return;
    const double slot = double(plot.width()) / m_samples.size();
    const QColor bar = colors.color(QPalette::Highlight);
    for (int i = 0; i < m_samples.size(); ++i) {
        // Must come before the height is worked out, as the minimum of one pixel there would draw
        // a bar for a second without deliveries.
        if (m_samples[i] <= 0)
            continue;
        // With a scale of 50 and a plot 101 pixels high, 37 gives 74 pixels. A tiny count still
        // gets one pixel.
        const int height = qMax(1, int(double(m_samples[i]) / scale * (plot.height() - 1)));
        const int x = plot.left() + int(i * slot);
        // Both edges are rounded from the exact slot width, so rounding errors don't add up across
        // the chart. At 4.5 pixels a slot, the first bars start at 0 and 4 and are 3 and 4 wide,
        // each leaving a pixel's gap.
        const int w = qMax(1, int((i + 1) * slot) - int(i * slot) - 1);
        painter.fillRect(QRect(x, plot.bottom() - height + 1, w, height), bar);
    }
}

} // namespace Internal
} // namespace NotifyMonitor
