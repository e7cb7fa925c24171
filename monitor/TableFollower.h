#ifndef NOTIFYMONITOR_TABLEFOLLOWER_H
#define NOTIFYMONITOR_TABLEFOLLOWER_H

#include <QObject>

class QAction;
class QTableView;

namespace NotifyMonitor {
namespace Internal {

// Keeps the newest row in view while follow is checked, also when the table
// changes size (a dock closed, the window resized), which would otherwise
// leave it scrolled to where the old bottom was.
class TableFollower : public QObject
{
    Q_OBJECT

public:
    TableFollower(QTableView *table, QAction *follow);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QTableView *m_table;
    QAction *m_follow;
};

} // namespace Internal
} // namespace NotifyMonitor

#endif // NOTIFYMONITOR_TABLEFOLLOWER_H
