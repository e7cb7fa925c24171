#include "MonitorWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDockWidget>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QTableView>
#include <QTime>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "AttachedHost.h"
#include "CommandBar.h"
#include "INotifyStatistics.h"
#include "MessageLog.h"
#include "MonitorSession.h"
#include "PluginsView.h"
#include "QueuesView.h"
#include "RateChart.h"
#include "ScenarioParser.h"
#include "StatisticsView.h"
#include "SubscriptionsView.h"
#include "TableFollower.h"
#include "TimelineDock.h"
#include "TimelineView.h"
#include "TrafficChain.h"
#include "TrafficDetails.h"
#include "TrafficModel.h"
#include "TrafficSearch.h"

namespace NotifyMonitor {
namespace Internal {

namespace {

// Once the log pane holds this many lines, the oldest go as new ones come.
constexpr int kLogLines = 5000;

// A column as wide as text, with the cell's margins.
int columnWidth(const QFontMetrics &metrics, const QString &text)
{
    return metrics.horizontalAdvance(text) + 16;
}

// Columns grow to the widest text this far into them, no further.
constexpr int kMaxFittedChars = 48;

QToolButton *toolButton(QAction *action, const QString &objectName, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    // The button takes text, enabled state and checked state from the action, so the menu entry
    // and the button cannot disagree.
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return button;
}

// The filter's kind choices, in the order of the combo box.
struct KindChoice
{
    TrafficFilter::Kinds kinds;
    NotifyTrafficEvent::Kind kind;
};

QList<KindChoice> kindChoices()
{
    QList<KindChoice> choices = {{TrafficFilter::AllKinds, NotifyTrafficEvent::Send},
                                 {TrafficFilter::Commands, NotifyTrafficEvent::Send},
                                 {TrafficFilter::Operations, NotifyTrafficEvent::Send},
                                 {TrafficFilter::Deliveries, NotifyTrafficEvent::Send}};
    for (int kind = NotifyTrafficEvent::Subscribe; kind < TrafficKind::count(); ++kind)
        choices.append({TrafficFilter::OneKind, NotifyTrafficEvent::Kind(kind)});
    return choices;
}

} // namespace

MonitorWindow::MonitorWindow(int maxRows, QWidget *parent)
    : QMainWindow(parent)
    , m_maxRows(maxRows)
    , m_session(new MonitorSession(maxRows, this))
    , m_model(new TrafficModel(maxRows, this))
    , m_timer(new QTimer(this))
    , m_attached(new AttachedHost(&m_session->traffic(), this))
{
    setObjectName(QStringLiteral("MonitorWindow"));
    setWindowTitle(tr("Notify Monitor"));
    setCentralWidget(createTrafficPanel());
    createDocks();
    createActions();
    // Pausing must not pass unnoticed: rows pile up unseen meanwhile.
    m_pausedBadge = new QLabel(tr(" PAUSED "), this);
    m_pausedBadge->setObjectName(QStringLiteral("pausedBadge"));
    m_pausedBadge->setStyleSheet(QStringLiteral("background: #c08000; color: white; font-weight: bold"));
    m_pausedBadge->hide();
    statusBar()->addPermanentWidget(m_pausedBadge);
    statusBar()->addPermanentWidget(m_counts);
    statusBar()->showMessage(tr("No plugins loaded"));

    connect(m_session, &MonitorSession::message, this, &MonitorWindow::showMessage);
    connect(m_session, &MonitorSession::pluginsChanged, this, &MonitorWindow::updatePlugins);
    connect(m_session, &MonitorSession::busyChanged, this, &MonitorWindow::updateBusy);
    connect(m_attached, &AttachedHost::message, this, &MonitorWindow::showMessage);
    connect(m_attached, &AttachedHost::changed, this, &MonitorWindow::updatePlugins);
    connect(m_timer, &QTimer::timeout, this, &MonitorWindow::refresh);
    m_timer->start(TickMs);

    fitScreen();
    restoreSettings();
    updateBusy(false);
    refresh();
}

MonitorWindow::~MonitorWindow()
{
    // The plugins unload with the session, and may still report: not to a
    // window half gone.
    m_timer->stop();
    disconnect(m_session, nullptr, this, nullptr);
    // Left as a child, the session would be deleted only by the base class destructors, after this
    // class's own part is gone. Deleting it here also takes it out of the window's list of
    // children, so it is not deleted twice.
    delete m_session;
}

QWidget *MonitorWindow::createTrafficPanel()
{
    auto *panel = new QWidget(this);
    m_filterPlugin = new QLineEdit(panel);
    m_filterPlugin->setObjectName(QStringLiteral("filterPlugin"));
    m_filterPlugin->setPlaceholderText(tr("any plugin"));
    m_filterPlugin->setClearButtonEnabled(true);
    m_filterEvent = new QLineEdit(panel);
    m_filterEvent->setObjectName(QStringLiteral("filterEvent"));
    m_filterEvent->setPlaceholderText(tr("any event"));
    m_filterEvent->setClearButtonEnabled(true);
    m_filterEvent->setMaximumWidth(fontMetrics().averageCharWidth() * 16);
    m_filterKind = new QComboBox(panel);
    m_filterKind->setObjectName(QStringLiteral("filterKind"));
    m_filterKind->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_filterKind->setMinimumContentsLength(12);
    m_filterKind->addItems({tr("All kinds"), tr("Commands"), tr("Operations"), tr("Deliveries")});
    for (int kind = NotifyTrafficEvent::Subscribe; kind < TrafficKind::count(); ++kind)
        m_filterKind->addItem(TrafficRow::kindName(NotifyTrafficEvent::Kind(kind)));
    m_errorsOnly = new QCheckBox(tr("Errors only"), panel);
    m_errorsOnly->setObjectName(QStringLiteral("errorsOnly"));
    m_errorsOnly->setToolTip(tr("Only what was refused or threw"));
    m_counts = new QLabel(panel);
    m_counts->setObjectName(QStringLiteral("trafficCounts"));

    m_table = new QTableView(panel);
    m_table->setObjectName(QStringLiteral("trafficTable"));
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setAlternatingRowColors(true);
    m_table->setWordWrap(false);
    // Long results keep both their start and their end in view.
    m_table->setTextElideMode(Qt::ElideMiddle);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_table, &QWidget::customContextMenuRequested, this, &MonitorWindow::showRowMenu);
    m_table->verticalHeader()->hide();
    // Fixed row heights and column widths: nothing is measured per row,
    // whatever the rate.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 6);
    // Columns start at the width of typical contents and grow to what the
    // rows in view hold; none is stretched over empty space.
    m_table->horizontalHeader()->setStretchLastSection(false);
    const QFontMetrics metrics = m_table->fontMetrics();
    const char *const samples[] = {"00:00:00.000", "deliver-post", "post Vault 1 2 3",
                                   "NotifyPlugin", "0000", "0000", "0000",
                                   "refused: no receiver", "00.000 ms", "000000", "000000"};
    static_assert(sizeof samples / sizeof *samples == TrafficModel::ColumnCount,
                  "a sample per column");
    for (int column = 0; column < TrafficModel::ColumnCount; ++column)
        m_table->setColumnWidth(column, qMax(columnWidth(metrics, QLatin1String(samples[column])),
                                             columnWidth(metrics, TrafficModel::columnTitle(column))));
    // Ids and causes are for following a chain: in the column chooser.
    m_table->setColumnHidden(TrafficModel::Id, true);
    m_table->setColumnHidden(TrafficModel::Cause, true);
    // What happened comes right after whom it concerns, so that a small
    // screen shows it; the command under way and the numbers follow.
    const int order[] = {TrafficModel::Time, TrafficModel::Kind, TrafficModel::Plugin,
                         TrafficModel::Result, TrafficModel::Source, TrafficModel::Event,
                         TrafficModel::Param1, TrafficModel::Param2, TrafficModel::Queued,
                         TrafficModel::Id, TrafficModel::Cause};
    for (int visual = 0; visual < TrafficModel::ColumnCount; ++visual)
        m_table->horizontalHeader()->moveSection(
            m_table->horizontalHeader()->visualIndex(order[visual]), visual);
    // The column chooser: the header's menu shows and hides columns.
    QHeaderView *header = m_table->horizontalHeader();
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QWidget::customContextMenuRequested, this, [this, header](const QPoint &at) {
        auto *menu = new QMenu(header);
        menu->setObjectName(QStringLiteral("columnMenu"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        for (int column = 0; column < TrafficModel::ColumnCount; ++column) {
            QAction *action = menu->addAction(TrafficModel::columnTitle(column));
            action->setCheckable(true);
            action->setChecked(!m_table->isColumnHidden(column));
            connect(action, &QAction::toggled, m_table,
                    [this, column](bool shown) { m_table->setColumnHidden(column, !shown); });
        }
        menu->popup(header->mapToGlobal(at));
    });

    // Rows hidden through the row menu must not pass unnoticed.
    m_clearExclusions = new QToolButton(panel);
    m_clearExclusions->setObjectName(QStringLiteral("clearExclusions"));
    m_clearExclusions->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_clearExclusions->hide();
    connect(m_clearExclusions, &QToolButton::clicked, this,
            [this] { setExclusions(TrafficFilter::Exclusions()); });

    m_find = new QLineEdit(panel);
    m_find->setObjectName(QStringLiteral("findText"));
    m_find->setPlaceholderText(tr("find"));
    m_find->setClearButtonEnabled(true);
    connect(m_find, &QLineEdit::returnPressed, this, [this] { findRow(true); });
    connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &MonitorWindow::showDetails);
    // What comes into view is measured as it comes.
    connect(m_table->verticalScrollBar(), &QScrollBar::valueChanged, this, &MonitorWindow::fitColumns);

    connect(m_filterPlugin, &QLineEdit::textChanged, this, &MonitorWindow::applyFilter);
    connect(m_filterEvent, &QLineEdit::textChanged, this, &MonitorWindow::applyFilter);
    connect(m_filterKind, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &MonitorWindow::applyFilter);
    connect(m_errorsOnly, &QCheckBox::toggled, this, &MonitorWindow::applyFilter);

    auto *filters = new QHBoxLayout;
    filters->addWidget(new QLabel(tr("Plugin:"), panel));
    filters->addWidget(m_filterPlugin, 1);
    filters->addWidget(new QLabel(tr("Event:"), panel));
    filters->addWidget(m_filterEvent);
    filters->addWidget(new QLabel(tr("Kind:"), panel));
    filters->addWidget(m_filterKind);
    filters->addWidget(m_errorsOnly);
    filters->addWidget(m_clearExclusions);
    // Find and the buttons in a row of their own: the window then fits a
    // small screen beside its panels.
    auto *findRow = new QHBoxLayout;
    findRow->addWidget(new QLabel(tr("Find:"), panel));
    findRow->addWidget(m_find, 1);
    findRow->addStretch(1);
    auto *buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("trafficButtons"));
    findRow->addLayout(buttons);

    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(filters);
    layout->addLayout(findRow);
    layout->addWidget(m_table, 1);
    return panel;
}

QDockWidget *MonitorWindow::addDock(QWidget *widget, const QString &title,
                                    const QString &objectName, Qt::DockWidgetArea area)
{
    auto *dock = new QDockWidget(title, this);
    // saveState() and restoreState() recognize a dock by its object name, so each dock needs its
    // own, and renaming one loses its saved place. "logView" names the widget and "logViewDock"
    // its dock.
    dock->setObjectName(objectName + QStringLiteral("Dock"));
    widget->setObjectName(objectName);
    dock->setWidget(widget);
    addDockWidget(area, dock);
    return dock;
}

void MonitorWindow::createDocks()
{
    m_plugins = new PluginsView(this);
    m_subscriptions = new SubscriptionsView(this);
    m_queues = new QueuesView(this);
    m_rate = new RateChart(this);
    m_statistics = new StatisticsView(this);
    connect(m_statistics, &StatisticsView::exportRequested, this,
            &MonitorWindow::chooseStatisticsExport);
    connect(m_statistics, &StatisticsView::diagnosticsRequested, this,
            &MonitorWindow::switchDiagnostics);
    m_log = new QPlainTextEdit(this);
    m_log->setReadOnly(true);
    m_log->setMaximumBlockCount(kLogLines);
    m_log->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_details = new TrafficDetails(this);

    QDockWidget *plugins = addDock(m_plugins, tr("Plugins"), QStringLiteral("pluginsView"),
                                   Qt::LeftDockWidgetArea);
    QDockWidget *subscriptions = addDock(m_subscriptions, tr("Subscriptions"),
                                         QStringLiteral("subscriptionsView"), Qt::LeftDockWidgetArea);
    QDockWidget *queues = addDock(m_queues, tr("Queues"), QStringLiteral("queuesView"),
                                  Qt::LeftDockWidgetArea);
    QDockWidget *log = addDock(m_log, tr("Log"), QStringLiteral("logView"), Qt::BottomDockWidgetArea);
    QDockWidget *rate = addDock(m_rate, tr("Rate"), QStringLiteral("rateChart"),
                                Qt::BottomDockWidgetArea);
    QDockWidget *details = addDock(m_details, tr("Details"), QStringLiteral("detailsView"),
                                   Qt::BottomDockWidgetArea);
    QDockWidget *statistics = addDock(m_statistics, tr("Statistics"),
                                      QStringLiteral("statisticsView"), Qt::BottomDockWidgetArea);
    tabifyDockWidget(log, statistics);
    m_timeline = new TimelineDock(m_model, m_table, this);
    QDockWidget *timeline = addDock(m_timeline, tr("Timeline"), QStringLiteral("timeline"),
                                    Qt::BottomDockWidgetArea);
    tabifyDockWidget(log, timeline);
    log->raise();
    splitDockWidget(log, rate, Qt::Horizontal);
    splitDockWidget(log, details, Qt::Horizontal);
    resizeDocks({plugins}, {fontMetrics().averageCharWidth() * 56}, Qt::Horizontal);
    resizeDocks({plugins, subscriptions, queues}, {3, 4, 3}, Qt::Vertical);
    resizeDocks({log, details, rate}, {4, 4, 3}, Qt::Horizontal);
    resizeDocks({log}, {fontMetrics().height() * 11}, Qt::Vertical);

    m_commandBar = new CommandBar(this);
    m_commandBar->setObjectName(QStringLiteral("commandBar"));
    addToolBar(m_commandBar);
    connect(m_commandBar, &CommandBar::commandRequested, this, &MonitorWindow::runCommand);
    connect(m_commandBar, &CommandBar::lineEntered, this, &MonitorWindow::runLine);
}

void MonitorWindow::createActions()
{
    QMenu *file = menuBar()->addMenu(tr("&File"));
    m_openAction = file->addAction(tr("&Open Plugins Folder..."), this, &MonitorWindow::chooseFolder);
    m_openAction->setShortcut(QKeySequence(tr("Ctrl+O")));
    m_scenarioAction = file->addAction(tr("&Run Scenario..."), this, &MonitorWindow::chooseScenario);
    m_scenarioAction->setShortcut(QKeySequence(tr("Ctrl+R")));
    file->addAction(tr("&Attach..."), this, &MonitorWindow::chooseAgent)
        ->setObjectName(QStringLiteral("attachAction"));
    QAction *openTraffic = file->addAction(tr("Open &Traffic..."), this, &MonitorWindow::chooseTraffic);
    openTraffic->setShortcut(QKeySequence(tr("Ctrl+Shift+O")));
    file->addSeparator();
    QAction *csv = file->addAction(tr("Export Traffic as &CSV..."), this,
                                   [this] { chooseExport(TrafficExport::Csv); });
    csv->setShortcut(QKeySequence(tr("Ctrl+E")));
    QAction *json = file->addAction(tr("Export Traffic as &JSON Lines..."), this,
                                    [this] { chooseExport(TrafficExport::JsonLines); });
    json->setShortcut(QKeySequence(tr("Ctrl+Shift+E")));
    file->addAction(tr("Export &Statistics as CSV..."), this, &MonitorWindow::chooseStatisticsExport);
    file->addAction(tr("Export T&imeline..."), this, &MonitorWindow::chooseTimelineExport);
    file->addSeparator();
    QAction *quit = file->addAction(tr("&Quit"), this, &QWidget::close);
    quit->setShortcut(QKeySequence(tr("Ctrl+Q")));
    quit->setMenuRole(QAction::QuitRole);

    QMenu *traffic = menuBar()->addMenu(tr("&Traffic"));
    m_pauseAction = traffic->addAction(tr("&Pause"));
    m_pauseAction->setCheckable(true);
    m_pauseAction->setShortcut(QKeySequence(tr("Ctrl+P")));
    connect(m_pauseAction, &QAction::toggled, this, [this](bool paused) {
        m_pausedBadge->setVisible(paused);
        refresh();
    });
    m_clearAction = traffic->addAction(tr("C&lear"), this, &MonitorWindow::clearTraffic);
    m_clearAction->setShortcut(QKeySequence(tr("Ctrl+L")));
    m_followAction = traffic->addAction(tr("&Follow"));
    m_followAction->setToolTip(tr("Keep the newest row in view"));
    m_followAction->setCheckable(true);
    m_followAction->setChecked(true);
    m_followAction->setShortcut(QKeySequence(tr("Ctrl+End")));
    QMenu *time = traffic->addMenu(tr("&Time"));
    auto *times = new QActionGroup(time);
    const struct
    {
        const char *text;
        const char *name;
        TrafficModel::TimeMode mode;
    } timeModes[] = {{QT_TR_NOOP("&Clock"), "timeClock", TrafficModel::Clock},
                     {QT_TR_NOOP("Since &First Row"), "timeSinceFirst", TrafficModel::SinceFirst},
                     {QT_TR_NOOP("Since &Previous Row"), "timeSincePrevious", TrafficModel::SincePrevious}};
    for (const auto &timeMode : timeModes) {
        QAction *action = time->addAction(tr(timeMode.text));
        action->setObjectName(QLatin1String(timeMode.name));
        action->setCheckable(true);
        action->setChecked(timeMode.mode == TrafficModel::Clock);
        times->addAction(action);
        const TrafficModel::TimeMode mode = timeMode.mode;
        connect(action, &QAction::triggered, this, [this, mode] { m_model->setTimeMode(mode); });
    }
    traffic->addSeparator();
    QAction *find = traffic->addAction(tr("&Find..."), this, [this] {
        m_find->setFocus();
        m_find->selectAll();
    });
    find->setObjectName(QStringLiteral("findAction"));
    find->setShortcut(QKeySequence::Find);
    QAction *filterByPlugin = traffic->addAction(tr("F&ilter by Plugin"), this, [this] {
        m_filterPlugin->setFocus();
        m_filterPlugin->selectAll();
    });
    filterByPlugin->setShortcut(QKeySequence(tr("Ctrl+Shift+F")));
    QAction *findNext = traffic->addAction(tr("Find &Next"), this, [this] { findRow(true); });
    findNext->setShortcut(QKeySequence::FindNext);
    QAction *findPrevious = traffic->addAction(tr("Find Pre&vious"), this, [this] { findRow(false); });
    findPrevious->setShortcut(QKeySequence::FindPrevious);
    new TableFollower(m_table, m_followAction);
    QAction *cause = traffic->addAction(tr("Go to &Cause"), this, &MonitorWindow::goToCause);
    cause->setObjectName(QStringLiteral("goToCauseAction"));
    cause->setShortcut(QKeySequence(tr("Ctrl+Shift+C")));
    QAction *chain = traffic->addAction(tr("Show C&hain"), this, &MonitorWindow::showChain);
    chain->setObjectName(QStringLiteral("showChainAction"));
    chain->setShortcut(QKeySequence(tr("Ctrl+Shift+H")));

    QMenu *service = menuBar()->addMenu(tr("&Service"));
    m_stopAction = service->addAction(tr("&Stop Worker"), this,
                                      [this] { runLine(QStringLiteral("stop")); });
    m_stopAction->setShortcut(QKeySequence(tr("Ctrl+T")));
    m_destroyAction = service->addAction(tr("&Destroy Service"), this,
                                         [this] { runLine(QStringLiteral("destroy")); });
    m_destroyAction->setShortcut(QKeySequence(tr("Ctrl+D")));
    QAction *wait = service->addAction(tr("&Wait for Deliveries"), this,
                                       [this] { runLine(QStringLiteral("wait")); });
    wait->setShortcut(QKeySequence(Qt::Key_F5));

    QMenu *view = menuBar()->addMenu(tr("&View"));
    const QList<QDockWidget *> docks = findChildren<QDockWidget *>();
    for (QDockWidget *dock : docks)
        view->addAction(dock->toggleViewAction());

    QMenu *help = menuBar()->addMenu(tr("&Help"));
    help->addAction(tr("&About notify-monitor"), this, [this] {
        QMessageBox::about(this, tr("About notify-monitor"),
                           tr("<p><b>notify-monitor</b> %1</p><p>A window onto the notification "
                              "service of a plugins folder: its plugins, traffic, subscriptions, "
                              "queues and delivery rate.</p><p>Built with Qt %2, running on "
                              "Qt %3.</p>")
                               .arg(QCoreApplication::applicationVersion(),
                                    QLatin1String(QT_VERSION_STR), QLatin1String(qVersion())));
    });
    help->addAction(tr("About &Qt"), qApp, &QApplication::aboutQt);

    auto *buttons = centralWidget()->findChild<QHBoxLayout *>(QStringLiteral("trafficButtons"));
    buttons->addWidget(toolButton(m_pauseAction, QStringLiteral("pauseButton"), centralWidget()));
    buttons->addWidget(toolButton(m_clearAction, QStringLiteral("clearButton"), centralWidget()));
    buttons->addWidget(toolButton(m_followAction, QStringLiteral("followButton"), centralWidget()));

    QToolBar *serviceBar = addToolBar(tr("Service"));
    serviceBar->setObjectName(QStringLiteral("serviceToolBar"));
    serviceBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    serviceBar->addAction(m_stopAction);
    serviceBar->addAction(m_destroyAction);
    serviceBar->widgetForAction(m_stopAction)->setObjectName(QStringLiteral("stopButton"));
    serviceBar->widgetForAction(m_destroyAction)->setObjectName(QStringLiteral("destroyButton"));
}

bool MonitorWindow::openPluginsFolders(const QStringList &dirs)
{
    m_attached->detach();
    clearTraffic();
    const bool loaded = m_session->load(dirs);
    if (INotifyStatistics *meter = m_session->statistics())
        m_statistics->setDiagnostics(meter->IsStatisticsEnabled(), meter->WatchdogThreshold());
    QStringList shown;
    for (const QString &dir : dirs)
        shown.append(QDir::toNativeSeparators(dir));
    setWindowTitle(tr("Notify Monitor - %1").arg(shown.join(QLatin1String(", "))));
    if (loaded)
        statusBar()->showMessage(tr("Plugins of %1").arg(shown.join(QLatin1String(", "))));
    refresh();
    return loaded;
}

bool MonitorWindow::runScenario(const QString &path, bool *bad)
{
    const bool ran = m_session->runScenario(path, bad);
    refresh();
    return ran;
}

bool MonitorWindow::exportTraffic(const QString &path, TrafficExport::Format format)
{
    // Brings rows still in the buffer into the model before it is written. While paused, refresh()
    // leaves them in the buffer, so they are not part of the export.
    refresh();
    QString error;
    if (!TrafficExport::write(*m_model, format, path, &error)) {
        showMessage(tr("Cannot export to %1: %2").arg(path, error), true);
        return false;
    }
    const int rows = m_model->rowCount();
    showMessage((rows == 1 ? tr("Exported 1 row to %1") : tr("Exported %2 rows to %1"))
                    .arg(path, QString::number(rows)), false);
    return true;
}

bool MonitorWindow::attachTo(const QString &pidOrName)
{
    QString error;
    const qint64 pid = AgentConnection::resolve(pidOrName, &error);
    if (pid == 0) {
        showMessage(tr("Cannot attach to %1: %2").arg(pidOrName, error), true);
        return false;
    }
    clearTraffic();
    m_attached->attach(pid);
    // Nothing of the last host's, and nothing switched on in the new one.
    m_statistics->showRows({}, {});
    m_statistics->setDiagnostics(false, 0);
    setWindowTitle(tr("Notify Monitor - attached to %1").arg(pid));
    updatePlugins();
    return true;
}

// The attached host's through its agent, for as long as the window stays
// attached; the window's own host's directly.
void MonitorWindow::switchDiagnostics(bool statistics, int watchdogMs)
{
    if (m_attached->isShown()) {
        m_attached->requestDiagnostics(statistics, watchdogMs);
        return;
    }
    INotifyStatistics *meter = m_session->statistics();
    if (!meter) {
        showMessage(tr("The diagnostics were not switched: no service"), true);
        return;
    }
    meter->SetStatisticsEnabled(statistics);
    meter->SetWatchdogThreshold(watchdogMs);
}

void MonitorWindow::chooseAgent()
{
    const QList<AgentConnection::Agent> agents = AgentConnection::running();
    if (agents.isEmpty()) {
        showMessage(tr("No running host has the agent loaded"), true);
        return;
    }
    QStringList items;
    for (const AgentConnection::Agent &agent : agents)
        items.append(QStringLiteral("%1 %2").arg(agent.pid).arg(agent.application));
    bool chosen = false;
    const QString item = QInputDialog::getItem(this, tr("Attach to Host"), tr("Running hosts:"),
                                               items, 0, false, &chosen);
    if (chosen)
        attachTo(QString::number(agents.value(int(items.indexOf(item))).pid));
}

bool MonitorWindow::exportStatistics(const QString &path)
{
    refresh();
    QString error;
    if (!m_statistics->exportCsv(path, &error)) {
        showMessage(tr("Cannot export to %1: %2").arg(path, error), true);
        return false;
    }
    showMessage(tr("Exported the statistics to %1").arg(path), false);
    return true;
}

void MonitorWindow::chooseStatisticsExport()
{
    const QString path = QFileDialog::getSaveFileName(this, tr("Export Statistics as CSV"),
                                                      QStringLiteral("statistics.csv"),
                                                      tr("CSV files (*.csv);;All files (*)"));
    if (!path.isEmpty())
        exportStatistics(path);
}

void MonitorWindow::chooseTimelineExport()
{
    const QString path = QFileDialog::getSaveFileName(this, tr("Export Timeline"),
                                                      QStringLiteral("timeline.json"),
                                                      tr("Trace Event JSON (*.json);;All files (*)"));
    if (!path.isEmpty())
        exportTimeline(path);
}

bool MonitorWindow::exportTimeline(const QString &path)
{
    refresh();
    const QString application = m_attached->isShown() ? m_attached->application()
                                                      : QCoreApplication::applicationName();
    QString error;
    if (!m_timeline->exportTimeline(path, application, &error)) {
        showMessage(tr("Cannot export to %1: %2").arg(path, error), true);
        return false;
    }
    showMessage(tr("Exported the timeline of %1 rows to %2").arg(m_model->rowCount()).arg(path), false);
    return true;
}

bool MonitorWindow::openTraffic(const QString &path)
{
    refresh();
    TrafficBatch rows;
    QString error;
    if (!TrafficExport::read(path, m_maxRows, &rows, &error)) {
        showMessage(tr("Cannot open %1: %2").arg(path, error), true);
        return false;
    }
    const int count = int(rows.size());
    clearTraffic();
    m_model->append(std::move(rows));
    showMessage((count == 1 ? tr("Opened 1 row from %1") : tr("Opened %2 rows from %1"))
                    .arg(path, QString::number(count)), false);
    return true;
}

void MonitorWindow::chooseFolder()
{
    const QString dir = QFileDialog::getExistingDirectory(this, tr("Open Plugins Folder"),
                                                          m_session->pluginDirs().value(0));
    if (!dir.isEmpty())
        openPluginsFolder(dir);
}

void MonitorWindow::chooseScenario()
{
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Run Scenario"), QString(), tr("Scenarios (*.scenario);;All files (*)"));
    if (!path.isEmpty())
        runScenario(path);
}

void MonitorWindow::chooseExport(TrafficExport::Format format)
{
    const bool csv = format == TrafficExport::Csv;
    const QString path = QFileDialog::getSaveFileName(
        this, csv ? tr("Export Traffic as CSV") : tr("Export Traffic as JSON Lines"),
        csv ? QStringLiteral("traffic.csv") : QStringLiteral("traffic.jsonl"),
        csv ? tr("CSV files (*.csv);;All files (*)") : tr("JSON lines (*.jsonl);;All files (*)"));
    if (!path.isEmpty())
        exportTraffic(path, format);
}

void MonitorWindow::goToCause()
{
    const QModelIndex current = m_table->currentIndex();
    if (!current.isValid())
        return;
    const TrafficRow &row = m_model->row(current.row());
    if (row.isCommand() || row.event.cause == 0) {
        showMessage(tr("This row has no cause: it was made outside any delivery"), false);
        return;
    }
    const int causeRow = m_model->shownRowOfId(row.event.cause);
    if (causeRow < 0) {
        showMessage(m_model->keptRowOfId(row.event.cause)
                        ? tr("The cause, #%1, is hidden by the filter").arg(row.event.cause)
                        : tr("The cause, #%1, is no longer kept").arg(row.event.cause),
                    false);
        return;
    }
    // Following would scroll away from it at the next batch.
    m_followAction->setChecked(false);
    const QModelIndex target = m_model->index(causeRow, current.column());
    m_table->setCurrentIndex(target);
    m_table->scrollTo(target);
}

void MonitorWindow::showChain()
{
    const QModelIndex current = m_table->currentIndex();
    if (!current.isValid() || m_model->row(current.row()).isCommand())
        return;
    const QStringList lines = TrafficChain::lines(*m_model, m_model->row(current.row()));
    for (const QString &line : lines)
        m_log->appendPlainText(line);
}

void MonitorWindow::chooseTraffic()
{
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Open Traffic"), QString(), tr("JSON lines (*.jsonl);;All files (*)"));
    if (!path.isEmpty())
        openTraffic(path);
}

void MonitorWindow::runCommand(const NotifyHost::ScenarioCommand &command)
{
    if (m_attached->isShown())
        m_attached->run(command);
    else
        m_session->run(command);
    refresh();
}

void MonitorWindow::runLine(const QString &line)
{
    if (!m_attached->isShown()) {
        m_session->runLine(line);
        refresh();
        return;
    }
    NotifyHost::ScenarioCommand command;
    QString error;
    switch (NotifyHost::ScenarioParser::parseLine(line, &command, &error)) {
    case NotifyHost::ScenarioParser::Blank:
        break;
    case NotifyHost::ScenarioParser::Bad:
        showMessage(tr("%1: %2").arg(line.trimmed(), error), true);
        break;
    case NotifyHost::ScenarioParser::Command:
        runCommand(command);
        break;
    }
}

void MonitorWindow::applyFilter()
{
    TrafficFilter filter;
    filter.plugin = m_filterPlugin->text().trimmed();
    const QString eventText = m_filterEvent->text().trimmed();
    if (!eventText.isEmpty()) {
        bool ok = false;
        const int eventId = eventText.toInt(&ok, 0);
        if (ok) {
            filter.anyEvent = false;
            filter.eventId = eventId;
        } else {
            statusBar()->showMessage(tr("Event filter: '%1' is not a 32-bit integer; "
                                        "showing every event").arg(eventText), 5000);
        }
    }
    const QList<KindChoice> choices = kindChoices();
    const KindChoice choice = choices.value(m_filterKind->currentIndex(), choices.first());
    filter.kinds = choice.kinds;
    filter.kind = choice.kind;
    filter.excluded = m_excluded;
    filter.errorsOnly = m_errorsOnly->isChecked();
    m_model->setFilter(filter);
    if (m_followAction->isChecked())
        m_table->scrollToBottom();
    updateCounts();
}

void MonitorWindow::setExclusions(const TrafficFilter::Exclusions &excluded)
{
    m_excluded = excluded;
    QStringList hidden;
    for (const QString &plugin : qAsConst(m_excluded.plugins))
        hidden.append(tr("plugin %1").arg(plugin.isEmpty() ? QStringLiteral("\"\"") : plugin));
    for (int eventId : qAsConst(m_excluded.events))
        hidden.append(tr("event %1").arg(eventId));
    for (int kind : qAsConst(m_excluded.kinds))
        hidden.append(tr("kind %1").arg(TrafficRow::kindName(NotifyTrafficEvent::Kind(kind))));
    hidden.sort();
    m_clearExclusions->setText(tr("Clear Exclusions (%1)").arg(m_excluded.count()));
    m_clearExclusions->setToolTip(tr("Hidden: %1").arg(hidden.join(QLatin1String(", "))));
    m_clearExclusions->setVisible(m_excluded.count() > 0);
    applyFilter();
}

// Copy, narrow the filter to what the row under the pointer shows, or hide
// rows like it.
void MonitorWindow::showRowMenu(const QPoint &position)
{
    const QModelIndex index = m_table->indexAt(position);
    if (!index.isValid())
        return;
    const TrafficRow row = m_model->row(index.row());
    auto *menu = new QMenu(m_table);
    menu->setObjectName(QStringLiteral("rowMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const auto add = [menu](const QString &text, const char *name, auto slot) {
        QAction *action = menu->addAction(text);
        action->setObjectName(QLatin1String(name));
        QObject::connect(action, &QAction::triggered, menu, slot);
    };
    if (!row.event.pluginName.isNull()) {
        add(tr("Filter on Plugin %1").arg(row.pluginText()), "filterOnPlugin",
            [this, row] { m_filterPlugin->setText(row.event.pluginName); });
    }
    if (row.hasEvent()) {
        add(tr("Filter on Event %1").arg(row.event.eventId), "filterOnEvent",
            [this, row] { m_filterEvent->setText(QString::number(row.event.eventId)); });
    }
    if (!row.isCommand()) {
        // The kinds follow the four groups in the kind box.
        add(tr("Filter on Kind %1").arg(row.kindText()), "filterOnKind",
            [this, row] { m_filterKind->setCurrentIndex(4 + int(row.event.kind)); });
    }
    menu->addSeparator();
    // Each exclusion adds to those in place.
    const auto exclude = [this](auto change) {
        return [this, change] {
            TrafficFilter::Exclusions excluded = m_excluded;
            change(excluded);
            setExclusions(excluded);
        };
    };
    using Exclusions = TrafficFilter::Exclusions;
    if (!row.event.pluginName.isNull()) {
        add(tr("Exclude Plugin %1").arg(row.pluginText()), "excludePlugin",
            exclude([row](Exclusions &e) { e.plugins.insert(row.event.pluginName); }));
    }
    if (row.hasEvent()) {
        add(tr("Exclude Event %1").arg(row.event.eventId), "excludeEvent",
            exclude([row](Exclusions &e) { e.events.insert(row.event.eventId); }));
    }
    if (!row.isCommand()) {
        add(tr("Exclude Kind %1").arg(row.kindText()), "excludeKind",
            exclude([row](Exclusions &e) { e.kinds.insert(int(row.event.kind)); }));
    }
    if (m_excluded.count() > 0) {
        add(tr("Clear Exclusions"), "clearExclusions",
            [this] { setExclusions(TrafficFilter::Exclusions()); });
    }
    if (!row.isCommand()) {
        menu->addSeparator();
        // They act on the current row: the one the menu is for.
        const auto onThisRow = [this, index](void (MonitorWindow::*act)()) {
            return [this, index, act] {
                m_table->setCurrentIndex(index);
                (this->*act)();
            };
        };
        add(tr("Go to Cause"), "goToCause", onThisRow(&MonitorWindow::goToCause));
        add(tr("Show Chain"), "showChain", onThisRow(&MonitorWindow::showChain));
    }
    menu->addSeparator();
    add(tr("Copy as Text"), "copyText",
        [row] { QGuiApplication::clipboard()->setText(TrafficDetails::rowText(row)); });
    add(tr("Copy as JSON"), "copyJson",
        [row] { QGuiApplication::clipboard()->setText(TrafficDetails::rowJson(row)); });
    menu->popup(m_table->viewport()->mapToGlobal(position));
}

void MonitorWindow::findRow(bool forward)
{
    const QString text = m_find->text();
    bool wrapped = false;
    const int row = TrafficSearch::find(*m_model, text, m_table->currentIndex().row(),
                                        forward ? TrafficSearch::Forward : TrafficSearch::Backward,
                                        &wrapped);
    if (row < 0) {
        if (!text.isEmpty())
            statusBar()->showMessage(tr("No row holds '%1'").arg(text), 5000);
        return;
    }
    if (wrapped)
        statusBar()->showMessage(forward ? tr("Find went past the last row: on from the first")
                                         : tr("Find went past the first row: on from the last"),
                                 5000);
    else
        statusBar()->clearMessage();
    // A row looked for stays in view: following would carry it away.
    m_followAction->setChecked(false);
    m_table->selectRow(row);
    m_table->scrollTo(m_model->index(row, 0));
}

void MonitorWindow::showDetails()
{
    const QModelIndex current = m_table->currentIndex();
    m_details->showRow(current.isValid() ? &m_model->row(current.row()) : nullptr);
    m_model->setCurrentRow(current.isValid() ? current.row() : -1);
}

void MonitorWindow::clearTraffic()
{
    // Both have to be emptied: with the model alone cleared, rows waiting in the buffer would
    // appear at the next refresh.
    m_session->traffic().clear();
    m_model->clear();
    updateCounts();
}

void MonitorWindow::showMessage(const QString &text, bool isError)
{
    // What plugins wrote so far comes first.
    takeLogLines();
    const QString stamp = QTime::currentTime().toString(QStringLiteral("hh:mm:ss"));
    m_log->appendPlainText(stamp + (isError ? tr(" error: ") : QStringLiteral(" ")) + text);
    // A timeout of 0 keeps an error in the status bar until another message replaces it; other
    // messages go after ten seconds. The log pane keeps both.
    statusBar()->showMessage(text, isError ? 0 : 10000);
}

void MonitorWindow::takeLogLines()
{
    const QStringList lines = MessageLog::take();
    for (const QString &line : lines)
        m_log->appendPlainText(line);
}

void MonitorWindow::updatePlugins()
{
    const bool attached = m_attached->isShown();
    m_plugins->setPlugins(attached ? m_attached->plugins() : m_session->plugins());
    m_commandBar->setPluginNames(attached ? m_attached->pluginNames() : m_session->pluginNames());
    // What changed while loading is in what the new service says.
    bool rebuild = false;
    m_session->traffic().takeRegistryChanges(&rebuild);
    INotifyInspector *inspector = attached ? m_attached : m_session->inspector();
    m_subscriptions->refresh(inspector);
    m_shownInspector = inspector;
}

// Changes are applied one by one; only a service that is new or was
// destroyed is asked for all of its subscriptions, which then include every
// change seen so far.
void MonitorWindow::updateSubscriptions(INotifyInspector *inspector)
{
    bool rebuild = false;
    const std::vector<TrafficBuffer::RegistryChange> changes =
        m_session->traffic().takeRegistryChanges(&rebuild);
    if (rebuild || inspector != m_shownInspector) {
        m_subscriptions->refresh(inspector);
        m_shownInspector = inspector;
        return;
    }
    for (const TrafficBuffer::RegistryChange &change : changes) {
        if (change.subscribed)
            m_subscriptions->subscribed(change.pluginName, change.eventId);
        else
            m_subscriptions->unsubscribed(change.pluginName, change.eventId);
    }
}

void MonitorWindow::updateBusy(bool busy)
{
    // Disabling shows the state to the user; the rule itself is kept by the session, which refuses
    // a second command however it is asked for.
    m_commandBar->setEnabled(!busy);
    m_openAction->setEnabled(!busy);
    m_scenarioAction->setEnabled(!busy);
    m_stopAction->setEnabled(!busy);
    m_destroyAction->setEnabled(!busy);
    // The signal comes from a destructor inside the call that ran the command, so the window must
    // not close right here. The zero timer closes it from the event loop, after that call has
    // returned.
    if (!busy && m_closeRequested)
        QTimer::singleShot(0, this, &QWidget::close);
}

void MonitorWindow::refresh()
{
    takeLogLines();
    TrafficBuffer &traffic = m_session->traffic();
    if (!m_pauseAction->isChecked() && traffic.size() > 0) {
        const int before = m_model->rowCount();
        m_model->append(traffic.take());
        if (m_followAction->isChecked() && m_model->rowCount() != before)
            m_table->scrollToBottom();
        if (m_model->rowCount() != before)
            fitColumns();
    }
    INotifyInspector *inspector = m_attached->isShown() ? m_attached : m_session->inspector();
    updateSubscriptions(inspector);
    m_queues->refresh(inspector);
    if (m_attached->isShown())
        m_statistics->showRows(m_attached->statistics(), m_attached->percentiles());
    else
        m_statistics->refresh(m_session->statistics());
    INotifyStatistics *statistics = m_session->statistics();
    m_timeline->view()->setSlowThresholdUs(statistics ? qint64(statistics->WatchdogThreshold()) * 1000 : 0);
    m_rate->setSamples(traffic.deliveryRate().perSecond(QDateTime::currentMSecsSinceEpoch()));
    updateCounts();
}

// Only the rows in view are measured: the cost does not grow with the rows
// kept or the rate. Columns grow, never shrink, so that nothing jumps.
void MonitorWindow::fitColumns()
{
    const int first = m_table->rowAt(0);
    if (first < 0)
        return;
    int last = m_table->rowAt(m_table->viewport()->height() - 1);
    if (last < 0)
        last = m_model->rowCount() - 1;
    const QFontMetrics metrics = m_table->fontMetrics();
    const int widest = metrics.averageCharWidth() * kMaxFittedChars;
    QHeaderView *header = m_table->horizontalHeader();
    // In visual order, so that the result knows where it begins.
    for (int visual = 0; visual < TrafficModel::ColumnCount; ++visual) {
        const int column = header->logicalIndex(visual);
        if (m_table->isColumnHidden(column))
            continue;
        int width = m_table->columnWidth(column);
        // The result stays in view whole; longer ones are elided.
        const int bound = column == TrafficModel::Result
            ? qMin(widest, m_table->viewport()->width() - header->sectionViewportPosition(column))
            : widest;
        for (int row = first; row <= last; ++row) {
            const QString text = m_model->data(m_model->index(row, column)).toString();
            width = qMax(width, qMin(bound, columnWidth(metrics, text)));
        }
        if (width != m_table->columnWidth(column))
            m_table->setColumnWidth(column, width);
    }
}

void MonitorWindow::updateCounts()
{
    const QLocale locale;
    const TrafficBuffer &traffic = m_session->traffic();
    // Rows can be lost in two places, and the label adds them up: 10 dropped by the model and 5 by
    // the buffer show as 15. Shown counts the rows that pass the filter, out of all the model
    // keeps.
    QString text = tr("Shown %1 of %2, dropped %3")
                       .arg(locale.toString(m_model->rowCount()),
                            locale.toString(m_model->keptRows()),
                            locale.toString(m_model->droppedRows() + traffic.dropped()));
    if (m_pauseAction->isChecked())
        text += tr(", paused with %1 waiting").arg(locale.toString(traffic.size()));
    if (m_counts->text() != text)
        m_counts->setText(text);
}

void MonitorWindow::closeEvent(QCloseEvent *event)
{
    if (m_session->isBusy()) {
        // Unloading now would pull the plugins from under the running
        // command's nested event loop.
        m_closeRequested = true;
        showMessage(tr("Closing once the running command has finished."), false);
        event->ignore();
        return;
    }
    // Reached only by a close that goes through, while the docks and tool bars still stand as the
    // user left them.
    saveSettings();
    event->accept();
}

// The first window, before any geometry is saved: as large as it likes, no
// larger than the screen has room for beside its panels.
void MonitorWindow::fitScreen()
{
    const QScreen *shown = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!shown) {
        resize(PreferredSize);
        return;
    }
    const QRect available = shown->availableGeometry();
    // The frame the window manager adds is not known before it is shown.
    const QSize frame(16, 48);
    const QSize size = PreferredSize.boundedTo(available.size() - frame);
    resize(size);
    move(available.topLeft() + QPoint((available.width() - size.width()) / 2,
                                      (available.height() - size.height() - frame.height()) / 2));
}

void MonitorWindow::restoreSettings()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("MainWindow"));
    // On the first start both values are empty; the restore calls then change nothing, and the
    // default size and layout stay.
    restoreGeometry(settings.value(QStringLiteral("geometry")).toByteArray());
    restoreState(settings.value(QStringLiteral("state")).toByteArray());
    m_followAction->setChecked(settings.value(QStringLiteral("follow"), true).toBool());
}

void MonitorWindow::saveSettings() const
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("MainWindow"));
    settings.setValue(QStringLiteral("geometry"), saveGeometry());
    // Holds the places of docks and tool bars, while the geometry above holds the window's own
    // size and position. The keys must stay the same as in restoreSettings().
    settings.setValue(QStringLiteral("state"), saveState());
    settings.setValue(QStringLiteral("follow"), m_followAction->isChecked());
}

} // namespace Internal
} // namespace NotifyMonitor
