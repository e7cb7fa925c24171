#ifndef NOTIFYMONITOR_QUEUESVIEW_H
#define NOTIFYMONITOR_QUEUESVIEW_H

#include <QWidget>

class INotifyInspector;
class QLabel;

namespace NotifyMonitor {
namespace Internal {

// What waits in each of the service's queues, and whether its worker runs.
class QueuesView : public QWidget
{
    Q_OBJECT

public:
    explicit QueuesView(QWidget *parent = nullptr);

    // Null: there is no service to ask (or it cannot be inspected).
    void refresh(INotifyInspector *inspector);

    // The shown texts, in the order of the form: posts, broadcasts, pushes,
    // worker, run scheduled.
    QStringList texts() const;

private:
    static void show(QLabel *label, const QString &text);

    QLabel *m_posts;
    QLabel *m_broadcasts;
    QLabel *m_pushes;
    QLabel *m_worker;
    QLabel *m_scheduled;
};

} // namespace Internal
} // namespace NotifyMonitor

#endif // NOTIFYMONITOR_QUEUESVIEW_H
