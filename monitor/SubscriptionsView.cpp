/*
 * Rebuilds a two-column list from the inspector's subscriptions on each refresh, keeping their
 * order. Old items are deleted first, so a selection doesn't survive.
 */
#include "SubscriptionsView.h"

#include <QHeaderView>

#include "INotifyInspector.h"

namespace NotifyMonitor {
namespace Internal {

SubscriptionsView::SubscriptionsView(QWidget *parent)
    : QTreeWidget(parent)
{
    setColumnCount(2);
    setHeaderLabels({tr("Plugin"), tr("Event")});
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::Stretch);
    header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
}

void SubscriptionsView::refresh(INotifyInspector *inspector)
{
    clear();
    // Greying the list out tells a missing service from one without subscriptions; both show no
    // rows.
    setEnabled(inspector != nullptr);
    if (!inspector)
        return;
    const QList<NotifySubscription> subscriptions = inspector->Subscriptions();
    QList<QTreeWidgetItem *> items;
    items.reserve(subscriptions.size());
    for (const NotifySubscription &subscription : subscriptions) {
        // Only an empty name that isn't null gets quote marks; a null one leaves the cell blank,
        // so the two stay distinguishable.
        const QString name = subscription.pluginName.isEmpty() && !subscription.pluginName.isNull()
            ? QStringLiteral("\"\"") : subscription.pluginName;
        auto *item = new QTreeWidgetItem({name, QString::number(subscription.eventId)});
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        items.append(item);
    }
    // Adds the finished rows in one go; from here the tree owns them.
    addTopLevelItems(items);
}

} // namespace Internal
} // namespace NotifyMonitor
