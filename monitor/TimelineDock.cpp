#include "TimelineDock.h"

#include <QItemSelectionModel>
#include <QLabel>
#include <QTableView>
#include <QVBoxLayout>

#include "TimelineTrace.h"
#include "TimelineView.h"
#include "TrafficModel.h"

namespace NotifyMonitor {
namespace Internal {

TimelineDock::TimelineDock(TrafficModel *model, QTableView *table, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_table(table)
    , m_view(new TimelineView(model, this))
{
    auto *hint = new QLabel(tr("Wheel: zoom  ·  drag: pan  ·  click a box: its row"), this);
    hint->setEnabled(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(m_view, 1);
    layout->addWidget(hint);

    connect(m_view, &TimelineView::rowClicked, this, [this](int row) {
        m_table->selectRow(row);
        m_table->scrollTo(m_model->index(row, 0));
    });
    connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) {
        if (m_view->selectedRow() != current.row())
            m_view->setSelectedRow(current.isValid() ? current.row() : -1);
    });
}

bool TimelineDock::exportTimeline(const QString &path, const QString &application, QString *error) const
{
    const int rows = m_model->rowCount();
    TimelineTrace trace(qMax(1, rows));
    trace.setApplication(application);
    for (int row = 0; row < rows; ++row) {
        if (!m_model->row(row).isCommand())
            trace.add(m_model->row(row).event);
    }
    return trace.write(path, error);
}

} // namespace Internal
} // namespace NotifyMonitor
