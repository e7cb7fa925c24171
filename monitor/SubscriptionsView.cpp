#include "SubscriptionsView.h"

#include <QHeaderView>

#include "INotifyInspector.h"
#include "SubscriptionsModel.h"

namespace NotifyMonitor {
namespace Internal {

SubscriptionsView::SubscriptionsView(QWidget *parent)
    : QTableView(parent)
    , m_model(new SubscriptionsModel(this))
{
    setModel(m_model);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setShowGrid(false);
    setWordWrap(false);
    verticalHeader()->hide();
    // Nothing measured per row, however many there are.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setSectionResizeMode(SubscriptionsModel::Plugin, QHeaderView::Stretch);
    horizontalHeader()->setSectionResizeMode(SubscriptionsModel::Event, QHeaderView::Fixed);
    horizontalHeader()->resizeSection(SubscriptionsModel::Event,
                                      fontMetrics().horizontalAdvance(QStringLiteral("-2147483648")) + 12);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void SubscriptionsView::refresh(INotifyInspector *inspector)
{
    setEnabled(inspector != nullptr);
    m_model->reset(inspector ? inspector->Subscriptions() : QList<NotifySubscription>());
}

void SubscriptionsView::subscribed(const QString &pluginName, int eventId)
{
    m_model->add(pluginName, eventId);
}

void SubscriptionsView::unsubscribed(const QString &pluginName, int eventId)
{
    m_model->remove(pluginName, eventId);
}

} // namespace Internal
} // namespace NotifyMonitor
