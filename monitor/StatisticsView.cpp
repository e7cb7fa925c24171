#include "StatisticsView.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSaveFile>
#include <QSortFilterProxyModel>
#include <QSpinBox>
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
    , m_statisticsSwitch(new QCheckBox(tr("Count deliveries"), this))
    , m_watchdog(new QSpinBox(this))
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

    m_statisticsSwitch->setObjectName(QStringLiteral("statisticsSwitch"));
    m_statisticsSwitch->setToolTip(tr("The host's delivery statistics; switched on in an attached "
                                      "host for as long as this window stays attached"));
    m_watchdog->setObjectName(QStringLiteral("watchdogMs"));
    m_watchdog->setRange(0, MaxWatchdogMs);
    m_watchdog->setSuffix(tr(" ms"));
    m_watchdog->setSpecialValueText(tr("off"));
    m_watchdog->setPrefix(tr("Watchdog "));
    m_watchdog->setKeyboardTracking(false);
    m_watchdog->setToolTip(tr("Tell of an OnNotify that runs longer; in an attached host it is "
                              "told to this window only, never written to the host's log"));
    const auto request = [this] { emit diagnosticsRequested(statisticsSwitch(), watchdogMs()); };
    connect(m_statisticsSwitch, &QCheckBox::toggled, this, request);
    connect(m_watchdog, QOverload<int>::of(&QSpinBox::valueChanged), this, request);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_statisticsSwitch);
    buttons->addWidget(m_watchdog);
    buttons->addStretch(1);
    buttons->addWidget(exportButton);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table, 1);
    layout->addLayout(buttons);
}

void StatisticsView::showRows(const QList<NotifyDeliveryStats> &rows,
                              const QList<NotifyDeliveryPercentiles> &percentiles)
{
    m_model->setRows(rows, percentiles);
}

void StatisticsView::setDiagnostics(bool statistics, int watchdogMs)
{
    const QSignalBlocker blockSwitch(m_statisticsSwitch);
    const QSignalBlocker blockWatchdog(m_watchdog);
    m_statisticsSwitch->setChecked(statistics);
    m_watchdog->setValue(watchdogMs);
}

bool StatisticsView::statisticsSwitch() const
{
    return m_statisticsSwitch->isChecked();
}

int StatisticsView::watchdogMs() const
{
    return m_watchdog->value();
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
