#include <QtTest>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDockWidget>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSaveFile>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <memory>

#include "INotifyInspector.h"
#include "MessageLog.h"
#include "MonitorSession.h"
#include "MonitorWindow.h"
#include "QueuesView.h"
#include "RateChart.h"
#include "StatisticsModel.h"
#include "SubscriptionsView.h"
#include "TrafficDetails.h"
#include "TrafficModel.h"

using namespace NotifyMonitor::Internal;

namespace {

// Stands in for the service's inspection interface in the views' own tests.
class FakeInspector : public INotifyInspector
{
public:
    QList<NotifySubscription> Subscriptions() override { return subscriptions; }
    NotifyQueueState QueueState() override { return state; }
    void AddTrafficObserver(INotifyTrafficObserver *) override {}
    void RemoveTrafficObserver(INotifyTrafficObserver *) override {}

    QList<NotifySubscription> subscriptions;
    NotifyQueueState state;
};

// Every row a view shows, its cells joined by '|'.
QStringList viewRows(const QAbstractItemView *view)
{
    const QAbstractItemModel *model = view->model();
    QStringList rows;
    for (int row = 0; row < model->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < model->columnCount(); ++column)
            cells.append(model->index(row, column).data().toString());
        rows.append(cells.join(QLatin1Char('|')));
    }
    return rows;
}

// The example's plugins, as notify-host runs them.
const char *const kExamplePlugins[] = {SERVICE_PLUGIN_FILE, LOGGER_PLUGIN_FILE, VAULT_PLUGIN_FILE,
                                       TOOLBAR_PLUGIN_FILE};

// Answers the file dialogs that open while it lives with path, as typed
// into the dialog's file name field; scoped to one action, since an answer
// left running fills the next action's dialog with its path. The dialog fills its views in the
// background and may still reset the field, so the path is given again until
// the dialog takes it. Whatever else goes modal meanwhile (a question, a
// warning) is refused and reported, and a dialog that does not take the path
// within a few seconds is cancelled: a fault fails the test, naming the
// dialog, and never leaves it waiting.
class FileDialogAnswer
{
public:
    static constexpr int TimeoutMs = 5000;

    explicit FileDialogAnswer(const QString &path)
        : m_path(path)
        , m_deadline(TimeoutMs)
    {
        QObject::connect(&m_poll, &QTimer::timeout, [this] { poll(); });
        m_poll.start(10);
    }

    // A dialog came and took the path, and nothing else went modal.
    bool answered() const { return m_answered && m_failure.isEmpty(); }
    QString failure() const
    {
        if (!m_failure.isEmpty())
            return m_failure;
        return m_answered ? QString() : QStringLiteral("no file dialog opened");
    }

private:
    void poll()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog) {
            fail(QStringLiteral("'%1' went modal: %2").arg(modal->windowTitle(), modalText(modal)));
            closeModal(modal);
            return;
        }
        if (m_deadline.hasExpired()) {
            fail(QStringLiteral("the file dialog '%1' did not take %2 within %3 ms")
                     .arg(dialog->windowTitle(), m_path).arg(TimeoutMs));
            dialog->reject();
            return;
        }
        if (!m_failure.isEmpty()) {
            dialog->reject();
            return;
        }
        if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            name->setText(m_path);
        else
            dialog->selectFile(m_path);
        m_answered = true;
        // Accepted from the event loop, not from inside this timer's call:
        // a dialog that opens a question of its own then does so where the
        // next poll can see it.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    }

    void fail(const QString &failure)
    {
        if (m_failure.isEmpty())
            m_failure = failure;
    }

    static QString modalText(QWidget *modal)
    {
        if (auto *box = qobject_cast<QMessageBox *>(modal))
            return box->text();
        return QString::fromLatin1(modal->metaObject()->className());
    }

    static void closeModal(QWidget *modal)
    {
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
    }

    const QString m_path;
    QDeadlineTimer m_deadline;
    QTimer m_poll;
    bool m_answered = false;
    QString m_failure;
};

} // namespace

class tst_Monitor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void showsTheLoadedPlugins();
    void reportsWhatDoesNotLoad();
    void commandBarRunsCommands_data();
    void commandBarRunsCommands();
    void typedLinesRunAndBadOnesAreReported();
    void filterNarrowsTheTable();
    void subscriptionsFollowTheRegistry();
    void subscriptionsChangeRowByRow();
    void pauseHoldsRowsAndClearEmpties();
    void followKeepsTheNewestInView();
    void goesToTheCauseAndShowsTheChain();
    void firstWindowFitsTheScreen();
    void columnsFitTheirContent();
    void idAndCauseColumnsInTheChooser();
    void rowMenuGoesToTheCauseAndShowsTheChain();
    void errorsOnlyShowsWhatWasRefusedOrThrew();
    void ctrlFFindsAndFindSaysWhenItWraps();
    void showsALoopWithoutAWarning();
    void exportsTheShownRows();
    void csvQueuedIsMicroseconds();
    void statisticsDockCountsAndExports();
    void fileMenuWorksThroughItsDialogs();
    void runsTheExampleScenarioAndGrabsTheWindow();
    void badScenarioRunsNothing();
    void reportsErrorsInTheWindow();
    void keepsGeometry();
    void closesOnceTheRunningScenarioEnds();
    void viewsShowWhatTheInspectorSays();
    void rateChartDrawsNewestOnTheRight();

private:
    template <typename T> T *widget(const char *name) const;
    MonitorWindow *newWindow();
    QString makePluginDir(const QString &name, const QStringList &extraFiles = QStringList());
    // Opens the example's plugins with Echo and writes a scenario for them;
    // its path, empty when either failed.
    QString withEcho(const QString &scenarioName, const QByteArray &scenario);
    void chooseOperation(const QString &operation);
    void typeInto(QWidget *field, const QString &text);
    void runFromBar(const QString &operation, const QString &plugin, int eventId, int param1 = 0,
                    int param2 = 0);
    void typeLine(const QString &line);
    void pressInWindow(int key, Qt::KeyboardModifiers modifiers);
    QStringList shownRows(int firstColumn = TrafficModel::Kind) const;
    QStringList commandRows() const;
    QString logText() const;
    // Logger's delivery of event 7, pushed by Vault in the example; -1.
    int rowOfLoggersPush() const;

    QTemporaryDir m_dir;
    QString m_pluginDir;
    std::unique_ptr<MonitorWindow> m_window;
    QtMessageHandler m_oldHandler = nullptr;
};

void tst_Monitor::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Settings of our own, not the user's: the window's, and Qt's own (a
    // file dialog keeps its last folder).
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("NotifyServiceTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_monitor"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath("settings"));
    QLoggingCategory::setFilterRules(QStringLiteral("notify.trace.debug=false"));
    m_pluginDir = makePluginDir(QStringLiteral("plugins"));
}

// The example's plugins and extraFiles, linked into a folder of their own.
QString tst_Monitor::makePluginDir(const QString &name, const QStringList &extraFiles)
{
    const QString dir = m_dir.filePath(name);
    [&] { QVERIFY(QDir().mkpath(dir)); }();
    QStringList files = extraFiles;
    for (const char *file : kExamplePlugins)
        files.append(QString::fromUtf8(file));
    for (const QString &file : files) {
        const QFileInfo plugin(file);
        QFile::link(plugin.absoluteFilePath(), dir + QLatin1Char('/') + plugin.fileName());
    }
    return dir;
}

QString tst_Monitor::withEcho(const QString &scenarioName, const QByteArray &scenario)
{
    const QString dir = makePluginDir(QStringLiteral("withEcho"), {QStringLiteral(ECHO_PLUGIN_FILE)});
    if (!m_window->openPluginsFolder(dir))
        return QString();
    const QString path = m_dir.filePath(scenarioName);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(scenario) != scenario.size())
        return QString();
    return path;
}

void tst_Monitor::init()
{
    // The log pane shows what plugins write; captured only while a test runs.
    m_oldHandler = MessageLog::install();
    MessageLog::take();
    QSettings().clear();
    QVERIFY(newWindow()->openPluginsFolder(m_pluginDir));
}

void tst_Monitor::cleanup()
{
    if (m_window)
        m_window->close();
    m_window.reset();
    qInstallMessageHandler(m_oldHandler);
}

MonitorWindow *tst_Monitor::newWindow()
{
    m_window.reset(new MonitorWindow);
    m_window->show();
    [&] { QVERIFY(QTest::qWaitForWindowExposed(m_window.get())); }();
    return m_window.get();
}

template <typename T> T *tst_Monitor::widget(const char *name) const
{
    T *found = m_window->findChild<T *>(QLatin1String(name));
    [&] { QVERIFY2(found, name); }();
    return found;
}

void tst_Monitor::chooseOperation(const QString &operation)
{
    auto *combo = widget<QComboBox>("commandOperation");
    QTest::keyClick(combo, Qt::Key_Home);
    for (int i = 0; i < combo->count() && combo->currentText() != operation; ++i)
        QTest::keyClick(combo, Qt::Key_Down);
    QCOMPARE(combo->currentText(), operation);
}

void tst_Monitor::typeInto(QWidget *field, const QString &text)
{
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
}

void tst_Monitor::runFromBar(const QString &operation, const QString &plugin, int eventId,
                             int param1, int param2)
{
    chooseOperation(operation);
    auto *pluginField = widget<QComboBox>("commandPlugin");
    if (pluginField->isEnabled())
        typeInto(pluginField->lineEdit(), plugin);
    typeInto(widget<QSpinBox>("commandEvent"), QString::number(eventId));
    auto *first = widget<QSpinBox>("commandParam1");
    if (first->isEnabled()) {
        typeInto(first, QString::number(param1));
        typeInto(widget<QSpinBox>("commandParam2"), QString::number(param2));
    }
    QTest::mouseClick(widget<QAbstractButton>("commandRun"), Qt::LeftButton);
}

void tst_Monitor::typeLine(const QString &line)
{
    auto *field = widget<QLineEdit>("commandLine");
    typeInto(field, line);
    QTest::keyClick(field, Qt::Key_Return);
}

// A shortcut, as typed into the active window.
void tst_Monitor::pressInWindow(int key, Qt::KeyboardModifiers modifiers)
{
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QTest::keyClick(m_window.get(), Qt::Key(key), modifiers);
}

// Every shown row's cells from firstColumn to Result, joined by '|'.
QStringList tst_Monitor::shownRows(int firstColumn) const
{
    const TrafficModel &model = m_window->trafficModel();
    QStringList rows;
    for (int i = 0; i < model.rowCount(); ++i) {
        QStringList cells;
        for (int column = firstColumn; column <= TrafficModel::Result; ++column)
            cells.append(model.index(i, column).data().toString());
        rows.append(cells.join(QLatin1Char('|')));
    }
    return rows;
}

// The commands shown, as notify-host prints them: "TEXT -> RESULT", whether
// a row of their own or their operation's.
QStringList tst_Monitor::commandRows() const
{
    const TrafficModel &model = m_window->trafficModel();
    QStringList rows;
    for (int i = 0; i < model.rowCount(); ++i) {
        if (model.row(i).isTyped())
            rows.append(model.row(i).source + QLatin1String(" -> ") + model.row(i).commandResult);
    }
    return rows;
}

int tst_Monitor::rowOfLoggersPush() const
{
    const TrafficModel &model = m_window->trafficModel();
    for (int i = 0; i < model.rowCount(); ++i) {
        if (model.row(i).event.kind == NotifyTrafficEvent::DeliverPush && model.row(i).event.eventId == 7)
            return i;
    }
    return -1;
}

QString tst_Monitor::logText() const
{
    return m_window->findChild<QPlainTextEdit *>(QStringLiteral("logView"))->toPlainText();
}

void tst_Monitor::showsTheLoadedPlugins()
{
    QCOMPARE(viewRows(widget<QTreeWidget>("pluginsView")),
             (QStringList{"Logger|libLoggerPlugin.so|yes|0",
                          "NotifyPlugin|libNotifyServicePlugin.so|no|0",
                          "Toolbar|libToolbarPlugin.so|no|0", "Vault|libVaultPlugin.so|yes|0"}));
    auto *plugin = widget<QComboBox>("commandPlugin");
    QCOMPARE(plugin->count(), 4);
    QCOMPARE(plugin->itemText(3), QString("Vault"));
    // Logger subscribed in its Init(): seen as it happened.
    QTRY_COMPARE(shownRows(TrafficModel::Kind).value(0), QString("subscribe|init|Logger|7|||true"));
    QTRY_VERIFY(shownRows(TrafficModel::Kind).contains(QString("subscribe|init|Logger|7|||true")));
}

// As notify-host reports them, in the log; a failing Init() in the plugins
// view too.
void tst_Monitor::reportsWhatDoesNotLoad()
{
    const QString notBase = QStringLiteral(NOT_BASE_PLUGIN_FILE);
    const QString throwing = QStringLiteral(THROWING_PLUGIN_FILE);
    const QString dir = makePluginDir(QStringLiteral("troubled"),
                                      {QStringLiteral(FAILING_PLUGIN_FILE), notBase, throwing});
    QFile broken(dir + QStringLiteral("/libBroken.so"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("not a library");
    broken.close();

    QVERIFY(m_window->openPluginsFolder(dir));
    QVERIFY(logText().contains("skipped " + dir + "/libBroken.so: "));
    QVERIFY(logText().contains("skipped " + dir + '/' + QFileInfo(notBase).fileName()
                               + ": the root object is not an IBasePlugin"));
    QVERIFY(logText().contains("Init() of Failing (" + dir + '/'
                               + QFileInfo(QStringLiteral(FAILING_PLUGIN_FILE)).fileName()
                               + ") returned 5"));
    // One that throws is told, stays loaded, and the Init() of those after it
    // (Logger subscribes in its own) still runs.
    QVERIFY(logText().contains("Init() of Throwing (" + dir + '/' + QFileInfo(throwing).fileName()
                               + ") threw: Init threw"));
    QTRY_VERIFY(shownRows(TrafficModel::Kind).contains(QString("subscribe|init|Logger|7|||true")));
    const QStringList rows = viewRows(widget<QTreeWidget>("pluginsView"));
    QCOMPARE(rows.size(), 6);
    QVERIFY2(rows.contains("Failing|" + QFileInfo(QStringLiteral(FAILING_PLUGIN_FILE)).fileName()
                           + "|yes|5"), qPrintable(rows.join(", ")));
    QVERIFY2(rows.contains("Throwing|" + QFileInfo(throwing).fileName() + "|yes|-1"),
             qPrintable(rows.join(", ")));
}

void tst_Monitor::commandBarRunsCommands_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("plugin");
    QTest::addColumn<int>("eventId");
    QTest::addColumn<int>("param1");
    QTest::addColumn<int>("param2");
    QTest::addColumn<QString>("row");  // kind|source|plugin|event|p1|p2|result
    QTest::addColumn<QString>("result");  // the command's, as notify-host prints it

    QTest::newRow("send, answered")
        << "send" << "Vault" << 2 << 1111 << 0
        << "send|send Vault 2 1111 0|Vault|2|1111|0|403" << "403";
    QTest::newRow("send, nobody of that name")
        << "send" << "No Such Plugin" << 1 << 0 << 0
        << "send|send \"No Such Plugin\" 1 0 0|No Such Plugin|1|0|0|refused: unknown plugin" << "-1";
    QTest::newRow("send, negative values")
        << "send" << "Logger" << -5 << -2147483647 - 1 << 2147483647
        << "send|send Logger -5 -2147483648 2147483647|Logger|-5|-2147483648|2147483647|0" << "0";
    QTest::newRow("post, refused")
        << "post" << "Toolbar" << 3 << 10 << 20
        << "post|post Toolbar 3 10 20|Toolbar|3|10|20|refused: not a receiver" << "false";
    QTest::newRow("broadcast")
        << "broadcast" << "" << 5 << 1 << 2
        << "broadcast|broadcast 5 1 2||5|1|2|true" << "true";
    QTest::newRow("subscribe")
        << "subscribe" << "Vault" << 9 << 0 << 0
        << "subscribe|subscribe Vault 9|Vault|9|||true" << "true";
}

// What the bar composes runs, and shows as one row: the service's own
// account of the call, carrying the command's result.
void tst_Monitor::commandBarRunsCommands()
{
    QFETCH(QString, operation);
    QFETCH(QString, plugin);
    QFETCH(int, eventId);
    QFETCH(int, param1);
    QFETCH(int, param2);
    QFETCH(QString, row);
    QFETCH(QString, result);

    QTRY_COMPARE(m_window->trafficModel().rowCount(), 1);  // Logger's subscription
    QTest::mouseClick(widget<QAbstractButton>("clearButton"), Qt::LeftButton);
    QCOMPARE(m_window->trafficModel().rowCount(), 0);
    runFromBar(operation, plugin, eventId, param1, param2);
    QTRY_COMPARE(shownRows().value(0), row);
    QCOMPARE(commandRows(), QStringList{row.section(QLatin1Char('|'), 1, 1) + " -> " + result});
    // Its deliveries follow; no row of the command beside it.
    typeLine("wait");
    QTRY_COMPARE(commandRows().size(), 2);
    for (const QString &shown : shownRows())
        QVERIFY2(!shown.startsWith(QLatin1String("command|")) || shown == "command|wait|||||true",
                 qPrintable(shown));
}

void tst_Monitor::typedLinesRunAndBadOnesAreReported()
{
    typeLine("send Vault 1 0 0");
    typeLine("plugins");
    typeLine("bogus 1");
    typeLine("send Vault 1");
    QTRY_COMPARE(commandRows(), (QStringList{"send Vault 1 0 0 -> 0",
                                             "plugins -> Logger NotifyPlugin Toolbar Vault"}));
    QVERIFY(logText().contains("bogus 1: unknown command 'bogus'"));
    QVERIFY(logText().contains("send Vault 1: wrong number of arguments, expected 'send NAME EVENT P1 P2'"));
    QVERIFY(logText().contains("[Vault] got 1 (0, 0): locked"));
    QVERIFY(widget<QLineEdit>("commandLine")->text().isEmpty());
}

void tst_Monitor::filterNarrowsTheTable()
{
    QVERIFY(m_window->runScenario(QStringLiteral(EXAMPLE_SCENARIO_FILE)));
    TrafficModel &model = m_window->trafficModel();

    auto columnOf = [&model](int column) {
        QSet<QString> values;
        for (int i = 0; i < model.rowCount(); ++i)
            values.insert(model.index(i, column).data().toString());
        return values;
    };
    const int all = model.rowCount();
    QCOMPARE(model.keptRows(), all);

    typeInto(widget<QLineEdit>("filterPlugin"), "vau");
    QVERIFY(model.rowCount() > 0);
    QCOMPARE(columnOf(TrafficModel::Plugin), (QSet<QString>{"Vault"}));

    typeInto(widget<QLineEdit>("filterEvent"), "9");
    QCOMPARE(columnOf(TrafficModel::Event), (QSet<QString>{"9"}));
    QCOMPARE(commandRows(), (QStringList{"subscribe Vault 9 -> true", "unsubscribe Vault 9 -> true"}));

    typeInto(widget<QLineEdit>("filterPlugin"), "");
    typeInto(widget<QLineEdit>("filterEvent"), "");
    auto *kind = widget<QComboBox>("filterKind");
    QTest::keyClick(kind, Qt::Key_Home);
    QTest::keyClick(kind, Qt::Key_Down);
    QCOMPARE(kind->currentText(), QString("Commands"));
    // The host's own commands, and the operations typed, each in one row.
    QCOMPARE(columnOf(TrafficModel::Kind),
             (QSet<QString>{"command", "subscribe", "unsubscribe", "send", "post", "broadcast",
                            "push", "stop", "destroy"}));
    QCOMPARE(model.rowCount(), commandRows().size());
    QVERIFY(model.rowCount() > 20);
    QTest::keyClick(kind, Qt::Key_Down);
    QTest::keyClick(kind, Qt::Key_Down);
    QCOMPARE(kind->currentText(), QString("Deliveries"));
    QCOMPARE(columnOf(TrafficModel::Source), (QSet<QString>{"delivery"}));
    QVERIFY(widget<QLabel>("trafficCounts")->text().startsWith(
        QStringLiteral("Shown %1 of %2").arg(model.rowCount()).arg(model.keptRows())));

    QTest::keyClick(kind, Qt::Key_Home);
    QCOMPARE(model.rowCount(), all);
}

void tst_Monitor::subscriptionsFollowTheRegistry()
{
    auto *view = widget<QAbstractItemView>("subscriptionsView");
    QCOMPARE(viewRows(view), QStringList{"Logger|7"});
    runFromBar("subscribe", "Vault", 9);
    // In push order, which across plugins is the registry hash's own.
    auto sortedRows = [view] {
        QStringList rows = viewRows(view);
        rows.sort();
        return rows;
    };
    QTRY_COMPARE(sortedRows(), (QStringList{"Logger|7", "Vault|9"}));
    runFromBar("unsubscribe", "Logger", 7);
    QTRY_COMPARE(viewRows(view), QStringList{"Vault|9"});
    QTest::mouseClick(widget<QAbstractButton>("destroyButton"), Qt::LeftButton);
    QTRY_COMPARE(viewRows(view), QStringList());
    QVERIFY(!view->isEnabled());
    QCOMPARE(widget<QueuesView>("queuesView")->texts().value(3), QString("no service"));
    // The next command obtains a new service, with a registry of its own.
    runFromBar("send", "Vault", 1);
    QTRY_VERIFY(view->isEnabled());
    QCOMPARE(viewRows(view), QStringList());
    QTRY_COMPARE(widget<QueuesView>("queuesView")->texts().value(3), QString("running"));
    QTRY_COMPARE(commandRows().last(), QString("send Vault 1 0 0 -> 0"));
}

// Each change inserts or removes its row, so that what a person has
// selected stays selected; a pair held already, or one not held, changes
// nothing, though the service answers true for both.
void tst_Monitor::subscriptionsChangeRowByRow()
{
    auto *view = widget<QAbstractItemView>("subscriptionsView");
    QCOMPARE(viewRows(view), QStringList{"Logger|7"});
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                      view->visualRect(view->model()->index(0, 0)).center());
    auto selectedRows = [view] {
        QStringList rows;
        for (const QModelIndex &index : view->selectionModel()->selectedRows())
            rows.append(index.data().toString() + '|' + index.sibling(index.row(), 1).data().toString());
        return rows;
    };
    QCOMPARE(selectedRows(), QStringList{"Logger|7"});

    runFromBar("subscribe", "Vault", 9);
    runFromBar("subscribe", "Vault", 3);
    QTRY_COMPARE(viewRows(view), (QStringList{"Logger|7", "Vault|9", "Vault|3"}));
    runFromBar("subscribe", "Logger", 7);
    runFromBar("unsubscribe", "Toolbar", 7);
    runFromBar("unsubscribe", "Vault", 9);
    QTRY_COMPARE(commandRows().size(), 5);
    m_window->refresh();
    QCOMPARE(viewRows(view), (QStringList{"Logger|7", "Vault|3"}));
    QCOMPARE(selectedRows(), QStringList{"Logger|7"});
}

void tst_Monitor::pauseHoldsRowsAndClearEmpties()
{
    TrafficModel &model = m_window->trafficModel();
    QTRY_COMPARE(model.rowCount(), 1);
    auto *pause = widget<QAbstractButton>("pauseButton");
    QTest::mouseClick(pause, Qt::LeftButton);
    QVERIFY(pause->isChecked());
    typeLine("send Vault 1 0 0");
    typeLine("send Vault 1 0 0");
    QTRY_VERIFY(widget<QLabel>("trafficCounts")->text().contains("paused with 2 waiting"));
    QCOMPARE(model.rowCount(), 1);

    QTest::mouseClick(pause, Qt::LeftButton);
    QTRY_COMPARE(model.rowCount(), 3);
    QTest::mouseClick(widget<QAbstractButton>("clearButton"), Qt::LeftButton);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(widget<QLabel>("trafficCounts")->text(), QString("Shown 0 of 0, dropped 0"));
    // The shortcut pauses too.
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QTest::keyClick(m_window.get(), Qt::Key_P, Qt::ControlModifier);
    QVERIFY(pause->isChecked());
}

void tst_Monitor::followKeepsTheNewestInView()
{
    auto *table = widget<QTableView>("trafficTable");
    QScrollBar *scroll = table->verticalScrollBar();
    QVERIFY(m_window->runScenario(QStringLiteral(EXAMPLE_SCENARIO_FILE)));
    QVERIFY(m_window->runScenario(QStringLiteral(EXAMPLE_SCENARIO_FILE)));
    QTRY_VERIFY(scroll->maximum() > 0);
    QTRY_COMPARE(scroll->value(), scroll->maximum());

    auto *follow = widget<QAbstractButton>("followButton");
    QTest::mouseClick(follow, Qt::LeftButton);
    QVERIFY(!follow->isChecked());
    scroll->setValue(0);
    QVERIFY(m_window->runScenario(QStringLiteral(EXAMPLE_SCENARIO_FILE)));
    QCOMPARE(scroll->value(), 0);
}

// From Logger's delivery of event 7 to the push Vault made inside the send
// that unlocked it, and on to that send, which has no cause; the chain in
// the log, indented.
void tst_Monitor::goesToTheCauseAndShowsTheChain()
{
    auto *table = widget<QTableView>("trafficTable");
    QVERIFY(m_window->runScenario(QStringLiteral(EXAMPLE_SCENARIO_FILE)));
    const TrafficModel &model = m_window->trafficModel();
    const int delivery = rowOfLoggersPush();
    QVERIFY(delivery >= 0);
    table->setCurrentIndex(model.index(delivery, TrafficModel::Kind));

    pressInWindow(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    const TrafficRow &push = model.row(table->currentIndex().row());
    QCOMPARE(push.event.kind, NotifyTrafficEvent::Push);
    QCOMPARE(push.event.id, model.row(delivery).event.cause);
    QVERIFY(!widget<QAbstractButton>("followButton")->isChecked());

    pressInWindow(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    const TrafficRow &send = model.row(table->currentIndex().row());
    QCOMPARE(send.event.kind, NotifyTrafficEvent::Send);
    QCOMPARE(send.event.param1, 1234);
    pressInWindow(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(model.row(table->currentIndex().row()).event.id, send.event.id);
    QTRY_VERIFY(logText().contains("This row has no cause: it was made outside any delivery"));

    table->setCurrentIndex(model.index(delivery, TrafficModel::Kind));
    pressInWindow(Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
    const QString chain = QStringLiteral("#%1 send Vault 2 1234 0 -> 0\n  #%2 push 7 0 0 -> true\n"
                                         "    #%3 deliver push Logger 7 0 0 -> 0")
                              .arg(send.event.id)
                              .arg(push.event.id)
                              .arg(model.row(delivery).event.id);
    QTRY_VERIFY2(logText().contains(chain), qPrintable(logText()));
}

// Before any geometry is kept, the window fits the room the screen has
// (the offscreen screen of Qt 6 is 800x800). Qt 5's offscreen screen, 800x600
// with larger fonts, is smaller than the window's least size: there the
// window takes no more than that least size.
void tst_Monitor::firstWindowFitsTheScreen()
{
    const QRect available = m_window->screen()->availableGeometry();
    const QSize least = m_window->minimumSizeHint();
    if (least.width() > available.width() || least.height() > available.height()) {
        QVERIFY(m_window->width() <= qMax(least.width(), available.width()));
        QVERIFY(m_window->height() <= qMax(least.height(), available.height()));
        return;
    }
    QVERIFY2(available.contains(m_window->geometry()),
             qPrintable(QStringLiteral("%1x%2 on %3x%4")
                            .arg(m_window->width()).arg(m_window->height())
                            .arg(available.width()).arg(available.height())));
}

// At 1024 pixels wide the result is readable, and no column but the result
// stretches over empty space; the others grow to what they hold.
void tst_Monitor::columnsFitTheirContent()
{
    m_window->resize(1024, 700);
    QVERIFY(m_window->runScenario(QStringLiteral(EXAMPLE_SCENARIO_FILE)));
    auto *table = widget<QTableView>("trafficTable");
    const TrafficModel &model = m_window->trafficModel();
    QTRY_VERIFY(model.rowCount() > 0);
    table->scrollToTop();
    m_window->refresh();
    const QFontMetrics metrics = table->fontMetrics();
    const auto widest = [&](int column) {
        int width = metrics.horizontalAdvance(TrafficModel::columnTitle(column));
        for (int row = table->rowAt(0); row >= 0 && row <= table->rowAt(table->viewport()->height() - 1);
             ++row)
            width = qMax(width, metrics.horizontalAdvance(model.index(row, column).data().toString()));
        return width;
    };
    QHeaderView *header = table->horizontalHeader();
    // The result whole, and in view without scrolling.
    QVERIFY(header->sectionSize(TrafficModel::Result) >= metrics.horizontalAdvance(QLatin1String("refused: no receiver")));
    QVERIFY2(header->sectionViewportPosition(TrafficModel::Result) + header->sectionSize(TrafficModel::Result)
                 <= table->viewport()->width(),
             qPrintable(QStringLiteral("%1 + %2 in %3").arg(header->sectionViewportPosition(TrafficModel::Result))
                            .arg(header->sectionSize(TrafficModel::Result)).arg(table->viewport()->width())));
    for (int column : {int(TrafficModel::Queued), int(TrafficModel::Event), int(TrafficModel::Kind),
                       int(TrafficModel::Plugin), int(TrafficModel::Result)}) {
        QVERIFY2(header->sectionSize(column) >= widest(column), qPrintable(TrafficModel::columnTitle(column)));
        QVERIFY2(header->sectionSize(column) <= widest(column) + 4 * metrics.averageCharWidth() + 16,
                 qPrintable(TrafficModel::columnTitle(column)));
    }
}

// Ids and causes, hidden at first, are shown through the header's menu.
void tst_Monitor::idAndCauseColumnsInTheChooser()
{
    QVERIFY(m_window->runScenario(QStringLiteral(EXAMPLE_SCENARIO_FILE)));
    auto *table = widget<QTableView>("trafficTable");
    QVERIFY(table->isColumnHidden(TrafficModel::Id));
    QVERIFY(table->isColumnHidden(TrafficModel::Cause));
    QHeaderView *header = table->horizontalHeader();
    const QPoint at(10, header->height() / 2);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, header->mapToGlobal(at));
    QCoreApplication::sendEvent(header->viewport(), &event);
    auto *menu = m_window->findChild<QMenu *>(QStringLiteral("columnMenu"));
    QVERIFY(menu);
    QStringList titles;
    for (QAction *action : menu->actions())
        titles.append(action->text());
    QVERIFY2(titles.contains("Id") && titles.contains("Cause"), qPrintable(titles.join(", ")));
    for (QAction *action : menu->actions()) {
        if (action->text() == QLatin1String("Cause"))
            action->trigger();
    }
    menu->close();
    QVERIFY(!table->isColumnHidden(TrafficModel::Cause));
    const TrafficModel &model = m_window->trafficModel();
    for (int i = 0; i < model.rowCount(); ++i) {
        const TrafficRow &row = model.row(i);
        if (!row.isCommand() && row.event.kind == NotifyTrafficEvent::DeliverPush) {
            QCOMPARE(model.index(i, TrafficModel::Cause).data().toString(), QString::number(row.event.cause));
            QCOMPARE(model.index(i, TrafficModel::Id).data().toString(), QString::number(row.event.id));
        }
    }
}

// The row menu goes to the cause of the row it was opened on, and shows its
// chain.
void tst_Monitor::rowMenuGoesToTheCauseAndShowsTheChain()
{
    auto *table = widget<QTableView>("trafficTable");
    QVERIFY(m_window->runScenario(QStringLiteral(EXAMPLE_SCENARIO_FILE)));
    const TrafficModel &model = m_window->trafficModel();
    const int delivery = rowOfLoggersPush();
    QVERIFY(delivery >= 0);
    table->scrollTo(model.index(delivery, 0));
    const auto openMenu = [&] {
        const QRect cell = table->visualRect(model.index(delivery, TrafficModel::Kind));
        QContextMenuEvent event(QContextMenuEvent::Mouse, cell.center(),
                                table->viewport()->mapToGlobal(cell.center()));
        QCoreApplication::sendEvent(table->viewport(), &event);
        QMenu *menu = nullptr;
        for (QMenu *found : table->findChildren<QMenu *>(QStringLiteral("rowMenu"))) {
            if (found->isVisible())
                menu = found;
        }
        return menu;
    };
    QMenu *menu = openMenu();
    QVERIFY(menu);
    auto *cause = menu->findChild<QAction *>(QStringLiteral("goToCause"));
    QVERIFY(cause && menu->findChild<QAction *>(QStringLiteral("showChain")));
    cause->trigger();
    menu->close();
    QCOMPARE(model.row(table->currentIndex().row()).event.id, model.row(delivery).event.cause);

    menu = openMenu();
    QVERIFY(menu);
    menu->findChild<QAction *>(QStringLiteral("showChain"))->trigger();
    menu->close();
    QTRY_VERIFY2(logText().contains(QStringLiteral("#%1 deliver push Logger 7 0 0 -> 0").arg(model.row(delivery).event.id)),
                 qPrintable(logText()));
}

void tst_Monitor::errorsOnlyShowsWhatWasRefusedOrThrew()
{
    QVERIFY(m_window->runScenario(QStringLiteral(EXAMPLE_SCENARIO_FILE)));
    const TrafficModel &model = m_window->trafficModel();
    const int all = model.rowCount();
    auto *errorsOnly = widget<QCheckBox>("errorsOnly");
    QTest::mouseClick(errorsOnly, Qt::LeftButton, {}, QPoint(4, errorsOnly->height() / 2));
    QVERIFY(errorsOnly->isChecked());
    QCOMPARE(shownRows(), (QStringList{"send|send Vault 2 1111 0|Vault|2|1111|0|403",
                                       "send|send \"No Such Plugin\" 1 0 0|No Such Plugin|1|0|0|refused: unknown plugin",
                                       "post|post Toolbar 3 10 20|Toolbar|3|10|20|refused: not a receiver",
                                       "deliver push|delivery||9|3|4|refused: no subscribers",
                                       "post|post Logger 3 30 40|Logger|3|30|40|refused: worker stopped"}));
    QTest::mouseClick(errorsOnly, Qt::LeftButton, {}, QPoint(4, errorsOnly->height() / 2));
    QCOMPARE(model.rowCount(), all);
}

// Ctrl+F goes to Find, not to a filter; going round the end is told.
void tst_Monitor::ctrlFFindsAndFindSaysWhenItWraps()
{
    QVERIFY(m_window->runScenario(QStringLiteral(EXAMPLE_SCENARIO_FILE)));
    auto *table = widget<QTableView>("trafficTable");
    const TrafficModel &model = m_window->trafficModel();
    table->setFocus();
    pressInWindow(Qt::Key_F, Qt::ControlModifier);
    auto *find = widget<QLineEdit>("findText");
    QTRY_COMPARE(QApplication::focusWidget(), find);
    // One row only holds it: from past it, the next is found round the end.
    QTest::keyClicks(find, QStringLiteral("1111"));
    QTest::keyClick(find, Qt::Key_Return);
    const int found = table->currentIndex().row();
    QVERIFY(found >= 0);
    QVERIFY(model.row(found).source.contains(QLatin1String("1111")) || model.index(found, TrafficModel::Param1).data() == "1111");
    QCOMPARE(m_window->statusBar()->currentMessage(), QString());
    QTest::keyClick(find, Qt::Key_Return);
    QCOMPARE(table->currentIndex().row(), found);
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("Find went past the last row: on from the first"));
}

// A plugin that re-posts to itself 70 times in a row: one loop row, named
// for the receiver and event that tripped the check, and no warning in the
// log, as the host did not ask for one.
void tst_Monitor::showsALoopWithoutAWarning()
{
    const QString path = withEcho(QStringLiteral("repost.scenario"), "post Echo 77 69 0\nwait\n");
    QVERIFY(!path.isEmpty());
    QVERIFY(m_window->runScenario(path));
    const TrafficModel &model = m_window->trafficModel();
    QStringList loops;
    for (int i = 0; i < model.rowCount(); ++i) {
        const NotifyTrafficEvent &event = model.row(i).event;
        if (event.kind == NotifyTrafficEvent::Loop)
            loops.append(QStringLiteral("%1 %2 %3").arg(event.pluginName).arg(event.eventId).arg(event.reason));
    }
    QCOMPARE(loops, QStringList{QStringLiteral("Echo 77 Echo -> Echo ... on event 77")});
    QCOMPARE(commandRows().last(), QString("wait -> true"));
    QVERIFY2(!logText().contains("goes round"), qPrintable(logText()));
}

void tst_Monitor::exportsTheShownRows()
{
    typeLine("send Vault 2 1111 0");
    typeLine("post Toolbar 3 10 20");
    auto *kind = widget<QComboBox>("filterKind");
    QTest::keyClick(kind, Qt::Key_Home);
    QTest::keyClick(kind, Qt::Key_Down);
    QTRY_COMPARE(commandRows(), (QStringList{"send Vault 2 1111 0 -> 403", "post Toolbar 3 10 20 -> false"}));

    const QString csvPath = m_dir.filePath("shown.csv");
    QVERIFY(m_window->exportTraffic(csvPath, TrafficExport::Csv));
    QFile csv(csvPath);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = csv.readAll().split('\n');
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.at(0), QByteArray("Time,Kind,Source,Plugin,Event,Param 1,Param 2,Result,Queued\r"));
    QVERIFY(lines.at(1).endsWith(",send,send Vault 2 1111 0,Vault,2,1111,0,403,\r"));
    QVERIFY(lines.at(2).endsWith(",post,post Toolbar 3 10 20,Toolbar,3,10,20,refused: not a receiver,\r"));

    // One arg() for all: a %1 in the path stays as it is.
    const QString jsonPath = m_dir.filePath("shown %1.jsonl");
    QVERIFY(m_window->exportTraffic(jsonPath, TrafficExport::JsonLines));
    QFile json(jsonPath);
    QVERIFY(json.open(QIODevice::ReadOnly));
    QList<QByteArray> objects = json.readAll().trimmed().split('\n');
    // The rows the filter hides are missing from the run it holds.
    const int hidden = m_window->trafficModel().keptRows() - m_window->trafficModel().rowCount();
    QVERIFY(hidden > 0);
    QCOMPARE(objects.takeFirst(),
             QStringLiteral(R"({"type":"export","format":1,"dropped":%1})").arg(hidden).toUtf8());
    QCOMPARE(objects.size(), 2);
    const QJsonObject post = QJsonDocument::fromJson(objects.at(1)).object();
    QCOMPARE(post.value("kind").toString(), QString("post"));
    QCOMPARE(post.value("source").toString(), QString("post Toolbar 3 10 20"));
    QCOMPARE(post.value("command_result").toString(), QString("false"));
    QVERIFY(logText().contains("Exported 2 rows to " + jsonPath));

    QVERIFY(!m_window->exportTraffic(m_dir.filePath("no/such/dir/x.csv"), TrafficExport::Csv));
    QVERIFY(logText().contains("Cannot export to " + m_dir.filePath("no/such/dir/x.csv")));
}

// A spreadsheet sums the time queued: a number of microseconds, as the
// event has it, never the table's "0.057 ms"; empty where nothing waited.
void tst_Monitor::csvQueuedIsMicroseconds()
{
    typeLine("post Logger 3 10 20");
    typeLine("wait");
    QTRY_COMPARE(commandRows().size(), 2);
    const TrafficModel &model = m_window->trafficModel();
    qint64 queuedUs = -1;
    for (int i = 0; i < model.rowCount(); ++i) {
        if (model.row(i).event.kind == NotifyTrafficEvent::DeliverPost)
            queuedUs = model.row(i).event.queuedUs;
    }
    QVERIFY(queuedUs >= 0);

    const QString path = m_dir.filePath("queued.csv");
    {
        FileDialogAnswer answer(path);
        pressInWindow(Qt::Key_E, Qt::ControlModifier);
        QVERIFY2(answer.answered(), qPrintable(answer.failure()));
    }
    QFile csv(path);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QStringList queued;
    for (const QByteArray &line : csv.readAll().split('\n')) {
        const QList<QByteArray> cells = line.trimmed().split(',');
        if (cells.size() > 1 && cells.at(1).startsWith("deliver post"))
            queued.append("deliver " + cells.last());
        else if (cells.size() > 1 && cells.at(1) == "post")
            queued.append("post " + cells.last());
    }
    QCOMPARE(queued, (QStringList{"post ", "deliver " + QString::number(queuedUs)}));
}

// The service's statistics are collected from the start, shown sortable in
// their dock with the traffic's tick, and exported as the table shows them.
void tst_Monitor::statisticsDockCountsAndExports()
{
    typeLine("send Vault 2 1111 0");
    typeLine("send Vault 1 0 0");
    typeLine("post Logger 3 10 20");
    typeLine("wait");
    auto *table = widget<QTableView>("statisticsTable");
    QTRY_COMPARE(table->model()->rowCount(), 3);
    table->sortByColumn(StatisticsModel::Event, Qt::AscendingOrder);
    QStringList shown;
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        QStringList cells;
        for (int column = StatisticsModel::Plugin; column <= StatisticsModel::Threw; ++column)
            cells.append(table->model()->index(row, column).data().toString());
        shown.append(cells.join(QLatin1Char(' ')));
    }
    QCOMPARE(shown, (QStringList{"Vault send 1 1 0 0", "Vault send 2 1 1 0", "Logger post 3 1 0 0"}));

    const QString path = m_dir.filePath("statistics %1.csv");
    QVERIFY(m_window->exportStatistics(path));
    QFile csv(path);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = csv.readAll().split('\n');
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines.at(0), QByteArray("Plugin,Kind,Event,Deliveries,Refused,Threw,Mean ms,Max ms,Total ms,"
                                     "p50 ms,p95 ms,p99 ms,Queue p50 ms,Queue p95 ms,Queue p99 ms\r"));
    QVERIFY2(lines.at(2).startsWith("Vault,send,2,1,1,0,"), lines.at(2).constData());
    // A send has its call's percentiles and no wait; the post both.
    const QList<QByteArray> send = lines.at(2).trimmed().split(',');
    QCOMPARE(send.size(), int(StatisticsModel::ColumnCount));
    QVERIFY(!send.at(StatisticsModel::P99Ms).isEmpty());
    QVERIFY(send.at(StatisticsModel::QueueP50Ms).isEmpty());
    QVERIFY(!lines.at(3).trimmed().split(',').at(StatisticsModel::QueueP99Ms).isEmpty());
    QVERIFY(logText().contains("Exported the statistics to " + path));
    QVERIFY(!m_window->exportStatistics(m_dir.filePath("no/such/dir/x.csv")));
    QVERIFY(logText().contains("Cannot export to " + m_dir.filePath("no/such/dir/x.csv")));
}

void tst_Monitor::fileMenuWorksThroughItsDialogs()
{
    {
        FileDialogAnswer answer(QStringLiteral(EXAMPLE_SCENARIO_FILE));
        pressInWindow(Qt::Key_R, Qt::ControlModifier);
        QVERIFY2(answer.answered(), qPrintable(answer.failure()));
    }
    QTRY_VERIFY(commandRows().size() > 20);
    QCOMPARE(commandRows().last(), QString("wait -> true"));

    const QString path = m_dir.filePath("menu.jsonl");
    {
        FileDialogAnswer answer(path);
        pressInWindow(Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY2(answer.answered(), qPrintable(answer.failure()));
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // A header, then a line per row.
    QCOMPARE(file.readAll().count('\n'), m_window->trafficModel().rowCount() + 1);

    // Opened again, the export shows the same rows.
    const QStringList exported = shownRows(TrafficModel::Time);
    QTest::mouseClick(widget<QAbstractButton>("clearButton"), Qt::LeftButton);
    {
        FileDialogAnswer answer(path);
        pressInWindow(Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY2(answer.answered(), qPrintable(answer.failure()));
    }
    QCOMPARE(shownRows(TrafficModel::Time), exported);
    QVERIFY(logText().contains("Opened " + QString::number(exported.size()) + " rows from " + path));

    QVERIFY(QDir().mkpath(m_dir.filePath("empty")));
    {
        FileDialogAnswer answer(m_dir.filePath("empty"));
        pressInWindow(Qt::Key_O, Qt::ControlModifier);
        QVERIFY2(answer.answered(), qPrintable(answer.failure()));
    }
    QVERIFY(logText().contains("no plugin in " + m_dir.filePath("empty")));
}

// The scenario's "command -> result" lines are those notify-host prints, and
// the picture is the window as it stands afterwards.
void tst_Monitor::runsTheExampleScenarioAndGrabsTheWindow()
{
    QVERIFY(m_window->runScenario(QStringLiteral(EXAMPLE_SCENARIO_FILE)));
    QFile output(QStringLiteral(EXAMPLE_OUTPUT_FILE));
    QVERIFY(output.open(QIODevice::ReadOnly));
    QStringList expected;
    for (const QString &line : QString::fromUtf8(output.readAll()).split('\n')) {
        if (!line.isEmpty() && !line.startsWith('['))
            expected.append(line);
    }
    QTRY_COMPARE(commandRows(), expected);
    // Every delivery the example makes, in order, and the records that
    // reached nobody.
    QStringList deliveries;
    const TrafficModel &model = m_window->trafficModel();
    for (int i = 0; i < model.rowCount(); ++i) {
        const TrafficRow &row = model.row(i);
        if (row.isDelivery())
            deliveries.append(row.kindText() + ' ' + row.pluginText() + ' '
                              + QString::number(row.event.eventId) + ' ' + row.resultText());
    }
    QCOMPARE(deliveries, (QStringList{"deliver push Logger 7 0", "deliver post Logger 3 0",
                                      "deliver broadcast Logger 5 0",
                                      "deliver broadcast NotifyPlugin 5 refused: not a receiver",
                                      "deliver broadcast Toolbar 5 refused: not a receiver",
                                      "deliver broadcast Vault 5 0", "deliver push Vault 9 0",
                                      "deliver push  9 refused: no subscribers"}));
    // After the destroy, the push obtained a new service without
    // subscriptions, where a pushed record waits for a subscriber.
    QTRY_COMPARE(widget<QueuesView>("queuesView")->texts(),
                 (QStringList{"0", "0", "1", "running", "no"}));
    QCOMPARE(viewRows(widget<QAbstractItemView>("subscriptionsView")), QStringList());

    const QImage picture = m_window->grab().toImage();
    QCOMPARE(picture.size(), m_window->size() * m_window->devicePixelRatioF());
    // Whole or not at all: copies of this test run at once share the file.
    const QString path = QStringLiteral(SCREENSHOT_FILE);
    QSaveFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(picture.save(&file, "PNG"));
    QVERIFY(file.commit());
    QCOMPARE(QImage(path).size(), picture.size());
}

void tst_Monitor::badScenarioRunsNothing()
{
    QTRY_COMPARE(m_window->trafficModel().rowCount(), 1);
    const QString path = m_dir.filePath("bad.scenario");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("send Vault 1 0 0\nbogus\npush x 0 0\n");
    file.close();
    QVERIFY(!m_window->runScenario(path));
    QVERIFY(logText().contains(path + ":2: unknown command 'bogus'"));
    QVERIFY(logText().contains(path + ":3: 'x' is not a 32-bit integer"));
    QVERIFY(logText().contains("Nothing of " + path + " ran."));
    QVERIFY(!m_window->runScenario(m_dir.filePath("missing.scenario")));
    QVERIFY(logText().contains("Cannot read " + m_dir.filePath("missing.scenario")));
    m_window->refresh();
    QCOMPARE(commandRows(), QStringList());
}

void tst_Monitor::reportsErrorsInTheWindow()
{
    const QString missing = m_dir.filePath("no-such-folder");
    QVERIFY(!m_window->openPluginsFolder(missing));
    QVERIFY(logText().contains("no plugins folder '" + missing + "'"));
    QCOMPARE(widget<QTreeWidget>("pluginsView")->topLevelItemCount(), 0);
    // Nothing loaded: a command says so instead of running.
    typeLine("send Vault 1 0 0");
    QVERIFY(logText().contains("No plugins are loaded: send Vault 1 0 0 did not run."));

    const QString empty = m_dir.filePath("empty");
    QVERIFY(QDir().mkpath(empty));
    QVERIFY(!m_window->openPluginsFolder(empty));
    QVERIFY(logText().contains("no plugin in " + empty + " hands out the notification service"));
    QVERIFY(m_window->openPluginsFolder(m_pluginDir));
    QCOMPARE(widget<QTreeWidget>("pluginsView")->topLevelItemCount(), 4);
}

void tst_Monitor::keepsGeometry()
{
    m_window->resize(1150, 700);
    m_window->findChild<QDockWidget *>(QStringLiteral("rateChartDock"))->close();
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QTest::keyClick(m_window.get(), Qt::Key_Q, Qt::ControlModifier);
    QTRY_VERIFY(!m_window->isVisible());
    QVERIFY(newWindow());
    QCOMPARE(m_window->size(), QSize(1150, 700));
    QVERIFY(!m_window->findChild<QDockWidget *>(QStringLiteral("rateChartDock"))->isVisible());
    QVERIFY(m_window->findChild<QDockWidget *>(QStringLiteral("logViewDock"))->isVisible());
}

// Closing while a scenario runs (it may be waiting in a nested event loop)
// must not unload the plugins under it: the window closes when it is done.
void tst_Monitor::closesOnceTheRunningScenarioEnds()
{
    // Each delivery sleeps 20 ms.
    const QString path = withEcho(QStringLiteral("slow.scenario"),
                                  "post Echo 99 20 0\npost Echo 99 20 0\nwait\nplugins\n");
    QVERIFY(!path.isEmpty());

    // Asked to close as the scenario starts.
    MonitorWindow *window = m_window.get();
    QMetaObject::Connection closing = connect(&window->session(), &MonitorSession::busyChanged,
                                              window, [window](bool busy) {
        if (busy)
            window->close();
    });
    QVERIFY(window->runScenario(path));
    disconnect(closing);
    QVERIFY(window->isVisible());
    QVERIFY(logText().contains("Closing once the running command has finished."));
    QCOMPARE(commandRows().last(), QString("plugins -> Echo Logger NotifyPlugin Toolbar Vault"));
    QTRY_VERIFY(!window->isVisible());
}

void tst_Monitor::viewsShowWhatTheInspectorSays()
{
    FakeInspector inspector;
    inspector.subscriptions = {{"Logger", 7}, {"", 9}, {"Vault", -1}};
    inspector.state.posts = 3;
    inspector.state.pushes = 1200;
    inspector.state.workerRunning = false;
    inspector.state.runScheduled = true;
    SubscriptionsView subscriptions;
    subscriptions.refresh(&inspector);
    QCOMPARE(viewRows(&subscriptions), (QStringList{"Logger|7", "\"\"|9", "Vault|-1"}));
    subscriptions.refresh(nullptr);
    QCOMPARE(viewRows(&subscriptions), QStringList());
    QVERIFY(!subscriptions.isEnabled());

    QueuesView queues;
    queues.setLocale(QLocale::c());
    queues.refresh(&inspector);
    const QLocale locale;
    QCOMPARE(queues.texts(), (QStringList{"3", "0", locale.toString(1200), "stopped", "yes"}));
    queues.refresh(nullptr);
    QCOMPARE(queues.texts(), (QStringList{"-", "-", "-", "no service", "-"}));
}

void tst_Monitor::rateChartDrawsNewestOnTheRight()
{
    RateChart chart;
    chart.resize(400, 150);
    QVector<int> samples(60, 0);
    samples.last() = 40;
    chart.setSamples(samples);
    QImage image(chart.size(), QImage::Format_ARGB32);
    chart.render(&image);
    const QColor bar = chart.palette().color(QPalette::Highlight);
    auto barColumns = [&](int fromX, int toX) {
        int found = 0;
        for (int x = fromX; x < toX; ++x) {
            for (int y = 0; y < image.height(); ++y) {
                if (image.pixelColor(x, y) == bar) {
                    ++found;
                    break;
                }
            }
        }
        return found;
    };
    QVERIFY(barColumns(image.width() - 20, image.width()) > 0);
    QCOMPARE(barColumns(0, image.width() - 20), 0);
}

QTEST_MAIN(tst_Monitor)
#include "tst_monitor.moc"
