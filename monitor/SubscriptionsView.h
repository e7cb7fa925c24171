#ifndef NOTIFYMONITOR_SUBSCRIPTIONSVIEW_H
#define NOTIFYMONITOR_SUBSCRIPTIONSVIEW_H

#include <QTreeWidget>

class INotifyInspector;

namespace NotifyMonitor {
namespace Internal {

// Every subscription of the service, plugin and event id, in the order a
// push delivers them.
class SubscriptionsView : public QTreeWidget
{
    Q_OBJECT

public:
    explicit SubscriptionsView(QWidget *parent = nullptr);

    // Null: there is no service to ask (or it cannot be inspected).
    void refresh(INotifyInspector *inspector);
};

} // namespace Internal
} // namespace NotifyMonitor

#endif // NOTIFYMONITOR_SUBSCRIPTIONSVIEW_H
