#ifndef NOTIFYMONITOR_SUBSCRIPTIONSVIEW_H
#define NOTIFYMONITOR_SUBSCRIPTIONSVIEW_H

#include <QTableView>

class INotifyInspector;

namespace NotifyMonitor {
namespace Internal {

class SubscriptionsModel;

// Every subscription of the service, plugin and event id, oldest first (the
// order in which a push delivers them). Rebuilt from the inspector only when
// the service is new or destroyed; otherwise each change the traffic shows
// inserts or removes its row, so that a change costs the same however many
// subscriptions there are. A flat table: a tree view lays out every row
// again at each insertion.
class SubscriptionsView : public QTableView
{
    Q_OBJECT

public:
    explicit SubscriptionsView(QWidget *parent = nullptr);

    // Null: there is no service to ask (or it cannot be inspected).
    void refresh(INotifyInspector *inspector);
    // A pair held already, or one not held, changes nothing: the service
    // answers true for both.
    void subscribed(const QString &pluginName, int eventId);
    void unsubscribed(const QString &pluginName, int eventId);

private:
    SubscriptionsModel *m_model;
};

} // namespace Internal
} // namespace NotifyMonitor

#endif // NOTIFYMONITOR_SUBSCRIPTIONSVIEW_H
