#include "TableFollower.h"

#include <QAction>
#include <QEvent>
#include <QTableView>
#include <QTimer>

namespace NotifyMonitor {
namespace Internal {

TableFollower::TableFollower(QTableView *table, QAction *follow)
    : QObject(table)
    , m_table(table)
    , m_follow(follow)
{
    m_table->viewport()->installEventFilter(this);
}

bool TableFollower::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && watched == m_table->viewport() && m_follow->isChecked()) {
        // Once the view has laid its scroll bars out for the new size.
        QTimer::singleShot(0, m_table, &QTableView::scrollToBottom);
    }
    return false;
}

} // namespace Internal
} // namespace NotifyMonitor
