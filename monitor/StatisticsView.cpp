#include "StatisticsView.h"

#include <QHeaderView>
#include <QPushButton>
#include <QSaveFile>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

#include "INotifyStatistics.h"
#include "StatisticsModel.h"
#include "TrafficExport.h"

namespace NotifyMonitor {
namespace Internal {

StatisticsView::StatisticsView(QWidget *parent)
    : QWidget(parent)
    , m_model(new StatisticsModel(this))
    , m_sorted(new QSortFilterProxyModel(this))
    , m_table(new QTableView(this))
{
    m_sorted->setSourceModel(m_model);
    m_sorted->setSortRole(StatisticsModel::SortRole);
    m_table->setObjectName(QStringLiteral("statisticsTable"));
    m_table->setModel(m_sorted);
    m_table->setSortingEnabled(true);
    m_table->sortByColumn(StatisticsModel::TotalMs, Qt::DescendingOrder);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);

    auto *exportButton = new QPushButton(tr("Export..."), this);
    exportButton->setObjectName(QStringLiteral("exportStatistics"));
    connect(exportButton, &QPushButton::clicked, this, &StatisticsView::exportRequested);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table, 1);
    layout->addWidget(exportButton, 0, Qt::AlignRight);
}

void StatisticsView::refresh(INotifyStatistics *statistics)
{
    if (!statistics) {
        m_model->setRows({});
        return;
    }
    m_model->setRows(statistics->Statistics(), statistics->Percentiles());
}

bool StatisticsView::exportCsv(const QString &path, QString *error) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    QStringList header;
    for (int column = 0; column < StatisticsModel::ColumnCount; ++column)
        header.append(m_model->headerData(column, Qt::Horizontal).toString());
    file.write(TrafficExport::csvRecord(header));
    for (int row = 0; row < m_sorted->rowCount(); ++row) {
        const int source = m_sorted->mapToSource(m_sorted->index(row, 0)).row();
        QStringList fields;
        for (int column = 0; column < StatisticsModel::ColumnCount; ++column)
            fields.append(StatisticsModel::text(m_model->rows().at(source), column,
                                                m_model->percentiles(source)));
        file.write(TrafficExport::csvRecord(fields));
    }
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace Internal
} // namespace NotifyMonitor
