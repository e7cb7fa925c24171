#ifndef NOTIFYMONITOR_MONITORWINDOW_H
#define NOTIFYMONITOR_MONITORWINDOW_H

#include <QMainWindow>
#include <QSize>

#include "ScenarioCommand.h"
#include "TrafficExport.h"
#include "TrafficFilter.h"

class INotifyInspector;
class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTableView;
class QTimer;
class QToolButton;

namespace NotifyMonitor {
namespace Internal {

class AttachedHost;
class CommandBar;
class MonitorSession;
class PluginsView;
class QueuesView;
class RateChart;
class StatisticsView;
class SubscriptionsView;
class TimelineDock;
class TrafficDetails;
class TrafficModel;

// The monitor's main window: the traffic table in the middle, the plugins,
// subscriptions, queues, rate and log around it in docks, the command bar
// above. A 50 ms timer moves the observed traffic into the table in batches.
class MonitorWindow : public QMainWindow
{
    Q_OBJECT

public:
    static constexpr int DefaultMaxRows = 50000;
    static constexpr int TickMs = 50;
    // The first window's size, where the screen has room for it.
    static constexpr QSize PreferredSize{1280, 800};

    explicit MonitorWindow(int maxRows = DefaultMaxRows, QWidget *parent = nullptr);
    ~MonitorWindow() override;

    // What the File menu does once its dialog has chosen a path.
    bool openPluginsFolder(const QString &dir) { return openPluginsFolders(QStringList{dir}); }
    bool openPluginsFolders(const QStringList &dirs);
    bool runScenario(const QString &path, bool *bad = nullptr);
    bool exportTraffic(const QString &path, TrafficExport::Format format);
    // Shows the host that the agent of pidOrName (a process id or an
    // application name) serves, instead of the window's own.
    bool attachTo(const QString &pidOrName);
    AttachedHost &attachedHost() { return *m_attached; }
    bool exportStatistics(const QString &path);
    // The rows shown, in Chrome's Trace Event Format.
    bool exportTimeline(const QString &path);
    TimelineDock &timeline() { return *m_timeline; }
    // Shows the rows of a JSON lines export in place of the table's.
    bool openTraffic(const QString &path);

    MonitorSession &session() { return *m_session; }
    TrafficModel &trafficModel() { return *m_model; }
    // Moves what the observer holds into the views; the timer calls it.
    void refresh();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QWidget *createTrafficPanel();
    void createDocks();
    void createActions();
    QDockWidget *addDock(QWidget *widget, const QString &title, const QString &objectName,
                         Qt::DockWidgetArea area);

    void chooseFolder();
    void chooseScenario();
    void chooseAgent();
    void chooseExport(TrafficExport::Format format);
    void chooseStatisticsExport();
    void switchDiagnostics(bool statistics, int watchdogMs);
    void chooseTimelineExport();
    void chooseTraffic();
    // The selected row's cause: selected in turn, or why it cannot be.
    void goToCause();
    // The selected row's chain of causes, indented, in the log.
    void showChain();
    void runCommand(const NotifyHost::ScenarioCommand &command);
    void runLine(const QString &line);
    void applyFilter();
    void setExclusions(const TrafficFilter::Exclusions &excluded);
    void showRowMenu(const QPoint &position);
    void findRow(bool forward);
    void showDetails();
    void clearTraffic();
    void showMessage(const QString &text, bool isError);
    void takeLogLines();
    void updatePlugins();
    void updateSubscriptions(INotifyInspector *inspector);
    void updateBusy(bool busy);
    void updateCounts();
    void fitColumns();
    void fitScreen();
    void restoreSettings();
    void saveSettings() const;

    const int m_maxRows;
    MonitorSession *m_session;
    TrafficModel *m_model;
    QTimer *m_timer;

    QTableView *m_table = nullptr;
    QLineEdit *m_filterPlugin = nullptr;
    QLineEdit *m_filterEvent = nullptr;
    QComboBox *m_filterKind = nullptr;
    QCheckBox *m_errorsOnly = nullptr;
    QLabel *m_counts = nullptr;
    CommandBar *m_commandBar = nullptr;
    PluginsView *m_plugins = nullptr;
    SubscriptionsView *m_subscriptions = nullptr;
    QueuesView *m_queues = nullptr;
    RateChart *m_rate = nullptr;
    StatisticsView *m_statistics = nullptr;
    TimelineDock *m_timeline = nullptr;
    QPlainTextEdit *m_log = nullptr;
    TrafficDetails *m_details = nullptr;
    QLineEdit *m_find = nullptr;
    QLabel *m_pausedBadge = nullptr;
    QToolButton *m_clearExclusions = nullptr;
    TrafficFilter::Exclusions m_excluded;

    QAction *m_openAction = nullptr;
    QAction *m_scenarioAction = nullptr;
    QAction *m_pauseAction = nullptr;
    QAction *m_clearAction = nullptr;
    QAction *m_followAction = nullptr;
    QAction *m_stopAction = nullptr;
    QAction *m_destroyAction = nullptr;

    AttachedHost *m_attached;
    INotifyInspector *m_shownInspector = nullptr;
    bool m_closeRequested = false;
};

} // namespace Internal
} // namespace NotifyMonitor

#endif // NOTIFYMONITOR_MONITORWINDOW_H
