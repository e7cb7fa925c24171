/*
 * Shows one snapshot of the service's queue state as a form of selectable labels. The labels are
 * made once in the constructor; after that, refresh asks the inspector for the state and passes
 * each value through show to its label. No inspector is kept between calls, so the caller passes
 * the current one each time.
 */
#include "QueuesView.h"

#include <QFormLayout>
#include <QLabel>
#include <QLocale>

#include "INotifyInspector.h"

namespace NotifyMonitor {
namespace Internal {

namespace {

QLabel *valueLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

QueuesView::QueuesView(QWidget *parent)
    : QWidget(parent)
    , m_posts(valueLabel(this))
    , m_broadcasts(valueLabel(this))
    , m_pushes(valueLabel(this))
    , m_worker(valueLabel(this))
    , m_scheduled(valueLabel(this))
{
    auto *form = new QFormLayout(this);
    form->addRow(tr("Posts waiting:"), m_posts);
    form->addRow(tr("Broadcasts waiting:"), m_broadcasts);
    form->addRow(tr("Pushes waiting:"), m_pushes);
    form->addRow(tr("Worker:"), m_worker);
    form->addRow(tr("Delivery run scheduled:"), m_scheduled);
    // Gives the labels their "no service" texts, so that the form is never blank before the first
    // real refresh.
    refresh(nullptr);
}

// Leaves a label alone while its text is unchanged, so that frequent refreshes don't disturb text
// the user has selected in it.
void QueuesView::show(QLabel *label, const QString &text)
{
    if (label->text() != text)
        label->setText(text);
}

void QueuesView::refresh(INotifyInspector *inspector)
{
    if (!inspector) {
        for (QLabel *label : {m_posts, m_broadcasts, m_pushes, m_scheduled})
            show(label, QStringLiteral("-"));
        show(m_worker, tr("no service"));
        return;
    }
    // The state is read once, so the five rows come from the same call.
    const NotifyQueueState state = inspector->QueueState();
    const QLocale locale;
    show(m_posts, locale.toString(state.posts));
    show(m_broadcasts, locale.toString(state.broadcasts));
    show(m_pushes, locale.toString(state.pushes));
    show(m_worker, state.workerRunning ? tr("running") : tr("stopped"));
    show(m_scheduled, state.runScheduled ? tr("yes") : tr("no"));
}

QStringList QueuesView::texts() const
{
    return {m_posts->text(), m_broadcasts->text(), m_pushes->text(), m_worker->text(),
            m_scheduled->text()};
}

} // namespace Internal
} // namespace NotifyMonitor
