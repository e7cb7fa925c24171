#include <QtTest>

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>

#include <memory>

#include "MonitorWindow.h"
#include "TrafficDetails.h"
#include "TrafficModel.h"

using namespace NotifyMonitor::Internal;

// The traffic table as a user works it: clicks, the row menu, find, the
// details pane, pause and follow, at the size of a small screen.
class tst_MonitorTable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void detailsShowTheSelectedRow();
    void operationAndItsDeliveriesAreRelated();
    void equalOperationsKeepTheirOwnDeliveries();
    void rowMenuFiltersAndCopies_data();
    void rowMenuFiltersAndCopies();
    void rowMenuExcludesAndClears_data();
    void rowMenuExcludesAndClears();
    void findsNextAndPrevious();
    void nonReceiversAreGreyRefusalsRed();
    void resultVisibleOnASmallScreen();
    void columnChooserHidesAndShows();
    void timeSinceFirstAndPrevious();
    void pauseShows();
    void followSurvivesAResize();

private:
    QTableView *table() const { return m_window->findChild<QTableView *>(QStringLiteral("trafficTable")); }
    TrafficModel &model() const { return m_window->trafficModel(); }
    // The first shown row for which test holds; -1 when none.
    template <typename Test>
    int findRow(Test test) const
    {
        for (int row = 0; row < model().rowCount(); ++row) {
            if (test(model().row(row)))
                return row;
        }
        return -1;
    }
    void clickRow(int row);
    QMenu *openRowMenu(int row);
    void chooseFromRowMenu(int row, const QString &action);

    QTemporaryDir m_dir;
    QString m_pluginDir;
    std::unique_ptr<MonitorWindow> m_window;
};

void tst_MonitorTable::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Run outside ctest too, nothing Qt writes reaches the user's settings.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("NotifyServiceTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_monitortable"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath("settings"));
    QLoggingCategory::setFilterRules(QStringLiteral("notify.trace.debug=false"));
    m_pluginDir = m_dir.filePath(QStringLiteral("plugins"));
    QVERIFY(QDir().mkpath(m_pluginDir));
    const char *const files[] = {SERVICE_PLUGIN_FILE, LOGGER_PLUGIN_FILE, VAULT_PLUGIN_FILE,
                                 TOOLBAR_PLUGIN_FILE};
    for (const char *file : files) {
        const QFileInfo plugin(QString::fromUtf8(file));
        QVERIFY(QFile::copy(plugin.absoluteFilePath(), QDir(m_pluginDir).filePath(plugin.fileName())));
    }
}

void tst_MonitorTable::init()
{
    m_window.reset(new MonitorWindow);
    m_window->resize(1024, 700);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QVERIFY(m_window->openPluginsFolder(m_pluginDir));
    QVERIFY(m_window->runScenario(QStringLiteral(EXAMPLE_SCENARIO_FILE)));
    m_window->refresh();
    QVERIFY(model().rowCount() > 20);
}

void tst_MonitorTable::cleanup()
{
    m_window.reset();
}

void tst_MonitorTable::clickRow(int row)
{
    const QRect cell = table()->visualRect(model().index(row, TrafficModel::Kind));
    QVERIFY(cell.isValid());
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
}

QMenu *tst_MonitorTable::openRowMenu(int row)
{
    table()->scrollTo(model().index(row, 0));
    const QPoint where = table()->visualRect(model().index(row, TrafficModel::Kind)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, where, table()->viewport()->mapToGlobal(where));
    QCoreApplication::sendEvent(table()->viewport(), &event);
    return table()->findChild<QMenu *>(QStringLiteral("rowMenu"));
}

void tst_MonitorTable::chooseFromRowMenu(int row, const QString &action)
{
    QMenu *menu = openRowMenu(row);
    QVERIFY(menu);
    QTRY_VERIFY(menu->isVisible());
    QAction *chosen = menu->findChild<QAction *>(action);
    QVERIFY2(chosen, qPrintable(action));
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(chosen).center());
    QTRY_VERIFY(!table()->findChild<QMenu *>(QStringLiteral("rowMenu")));
}

void tst_MonitorTable::detailsShowTheSelectedRow()
{
    const int row = findRow([](const TrafficRow &r) {
        return r.event.kind == NotifyTrafficEvent::Send && r.event.pluginName == QLatin1String("No Such Plugin");
    });
    QVERIFY(row >= 0);
    table()->scrollTo(model().index(row, 0));
    clickRow(row);
    const QString details = m_window->findChild<QPlainTextEdit *>(QStringLiteral("detailsView"))->toPlainText();
    const TrafficRow &shown = model().row(row);
    QVERIFY2(details.contains(QStringLiteral("\nPlugin: No Such Plugin\n")), qPrintable(details));
    QVERIFY(details.contains(QStringLiteral("Result: refused: unknown plugin")));
    QVERIFY(details.contains(QStringLiteral("As text:\n") + TrafficDetails::rowText(shown)));
    QVERIFY(details.contains(QStringLiteral("As JSON:\n") + TrafficDetails::rowJson(shown)));
    QVERIFY(TrafficDetails::rowJson(shown).startsWith(QLatin1String("{\"type\":\"traffic\",\"kind\":\"send\"")));
}

void tst_MonitorTable::operationAndItsDeliveriesAreRelated()
{
    const int broadcast = findRow([](const TrafficRow &r) {
        return !r.isCommand() && r.event.kind == NotifyTrafficEvent::Broadcast;
    });
    QVERIFY(broadcast >= 0);
    table()->scrollTo(model().index(broadcast, 0));
    clickRow(broadcast);
    QStringList related;
    for (int row = 0; row < model().rowCount(); ++row) {
        if (model().index(row, TrafficModel::Kind).data(Qt::BackgroundRole).isValid())
            related.append(model().row(row).kindText() + QLatin1Char(' ') + model().row(row).pluginText());
    }
    // One delivery to each of the four plugins; the operation itself is the
    // selected row.
    QCOMPARE(related, (QStringList{"deliver broadcast Logger", "deliver broadcast NotifyPlugin",
                                   "deliver broadcast Toolbar", "deliver broadcast Vault"}));
}

// Two equal broadcasts: each is related to the four deliveries it caused,
// told apart by the events' causes, not to the other's.
void tst_MonitorTable::equalOperationsKeepTheirOwnDeliveries()
{
    const QString scenario = m_dir.filePath(QStringLiteral("twice.txt"));
    QFile file(scenario);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("broadcast 41 1 2\nbroadcast 41 1 2\nwait\n");
    file.close();
    QVERIFY(m_window->runScenario(scenario));
    m_window->refresh();
    const auto isTheBroadcast = [](const TrafficRow &r) {
        return !r.isCommand() && r.event.kind == NotifyTrafficEvent::Broadcast && r.event.eventId == 41;
    };
    const int first = findRow(isTheBroadcast);
    QVERIFY(first >= 0);
    const qint64 id = model().row(first).event.id;
    QVERIFY(id != 0);
    table()->scrollTo(model().index(first, 0));
    clickRow(first);
    int related = 0;
    for (int row = 0; row < model().rowCount(); ++row) {
        if (!model().index(row, TrafficModel::Kind).data(Qt::BackgroundRole).isValid())
            continue;
        ++related;
        QCOMPARE(model().row(row).event.cause, id);
    }
    QCOMPARE(related, 4);
}

void tst_MonitorTable::rowMenuFiltersAndCopies_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("filter on plugin") << "filterOnPlugin";
    QTest::newRow("filter on event") << "filterOnEvent";
    QTest::newRow("filter on kind") << "filterOnKind";
    QTest::newRow("copy as text") << "copyText";
    QTest::newRow("copy as JSON") << "copyJson";
}

void tst_MonitorTable::rowMenuFiltersAndCopies()
{
    QFETCH(QString, action);

    const int row = findRow([](const TrafficRow &r) {
        return r.event.kind == NotifyTrafficEvent::DeliverPost && r.event.pluginName == QLatin1String("Logger");
    });
    QVERIFY(row >= 0);
    const TrafficRow picked = model().row(row);
    QMenu *menu = openRowMenu(row);
    QVERIFY(menu);
    QTRY_VERIFY(menu->isVisible());
    QAction *chosen = menu->findChild<QAction *>(action);
    QVERIFY(chosen);
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(chosen).center());
    QTRY_VERIFY(!table()->findChild<QMenu *>(QStringLiteral("rowMenu")));

    if (action == QLatin1String("copyText")) {
        QCOMPARE(QGuiApplication::clipboard()->text(), TrafficDetails::rowText(picked));
        return;
    }
    if (action == QLatin1String("copyJson")) {
        QCOMPARE(QGuiApplication::clipboard()->text(), TrafficDetails::rowJson(picked));
        return;
    }
    QVERIFY(model().rowCount() > 0);
    for (int shown = 0; shown < model().rowCount(); ++shown) {
        const TrafficRow &r = model().row(shown);
        if (action == QLatin1String("filterOnPlugin"))
            QVERIFY(r.event.pluginName.contains(QLatin1String("Logger")));
        else if (action == QLatin1String("filterOnEvent"))
            QCOMPARE(r.event.eventId, picked.event.eventId);
        else
            QCOMPARE(r.event.kind, NotifyTrafficEvent::DeliverPost);
    }
}

void tst_MonitorTable::rowMenuExcludesAndClears_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("plugin") << "excludePlugin";
    QTest::newRow("event") << "excludeEvent";
    QTest::newRow("kind") << "excludeKind";
}

// What is excluded stays hidden beside the filters, says so in a button of
// its own, and comes back with it.
void tst_MonitorTable::rowMenuExcludesAndClears()
{
    QFETCH(QString, action);

    const int all = model().rowCount();
    const int row = findRow([](const TrafficRow &r) {
        return r.event.kind == NotifyTrafficEvent::DeliverPost && r.event.pluginName == QLatin1String("Logger");
    });
    QVERIFY(row >= 0);
    const TrafficRow picked = model().row(row);
    auto *clear = m_window->findChild<QToolButton *>(QStringLiteral("clearExclusions"));
    QVERIFY(clear);
    QVERIFY(!clear->isVisible());
    chooseFromRowMenu(row, action);

    const auto isExcluded = [&](const TrafficRow &r) {
        if (action == QLatin1String("excludePlugin"))
            return r.event.pluginName == picked.event.pluginName;
        if (action == QLatin1String("excludeEvent"))
            return r.hasEvent() && r.event.eventId == picked.event.eventId;
        return !r.isCommand() && r.event.kind == picked.event.kind;
    };
    QVERIFY(model().rowCount() > 0);
    QVERIFY(model().rowCount() < all);
    QCOMPARE(findRow(isExcluded), -1);
    QVERIFY(clear->isVisible());
    QCOMPARE(clear->text(), QStringLiteral("Clear Exclusions (1)"));

    // A second one adds to the first: the broadcast's deliveries go too.
    const int broadcast = findRow([](const TrafficRow &r) {
        return r.event.kind == NotifyTrafficEvent::DeliverBroadcast;
    });
    QVERIFY(broadcast >= 0);
    chooseFromRowMenu(broadcast, QStringLiteral("excludeKind"));
    QCOMPARE(findRow(isExcluded), -1);
    QCOMPARE(findRow([](const TrafficRow &r) { return r.event.kind == NotifyTrafficEvent::DeliverBroadcast; }), -1);
    QCOMPARE(clear->text(), QStringLiteral("Clear Exclusions (2)"));

    QTest::mouseClick(clear, Qt::LeftButton);
    QCOMPARE(model().rowCount(), all);
    QVERIFY(!clear->isVisible());
}

void tst_MonitorTable::findsNextAndPrevious()
{
    QLineEdit *find = m_window->findChild<QLineEdit *>(QStringLiteral("findText"));
    QTest::keyClicks(find, QStringLiteral("vault"));
    QTest::keyClick(find, Qt::Key_Return);
    const int first = table()->currentIndex().row();
    QVERIFY(first >= 0);
    const auto holds = [this](int row) {
        for (int column = 0; column < TrafficModel::ColumnCount; ++column) {
            if (TrafficModel::cellText(model().row(row), column).contains(QLatin1String("Vault")))
                return true;
        }
        return false;
    };
    QVERIFY(holds(first));
    QTest::keyClick(table(), Qt::Key_F3);
    const int second = table()->currentIndex().row();
    QVERIFY(second > first);
    QVERIFY(holds(second));
    for (int between = first + 1; between < second; ++between)
        QVERIFY(!holds(between));
    QTest::keyClick(table(), Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(table()->currentIndex().row(), first);
    // Found rows stay where the user looks.
    QVERIFY(!m_window->findChild<QToolButton *>(QStringLiteral("followButton"))->isChecked());
}

void tst_MonitorTable::nonReceiversAreGreyRefusalsRed()
{
    const int nonReceiver = findRow([](const TrafficRow &r) { return r.isNonReceiver(); });
    const int refused = findRow([](const TrafficRow &r) {
        return !r.isCommand() && r.event.outcome == NotifyTrafficEvent::Refused && !r.isNonReceiver();
    });
    QVERIFY(nonReceiver >= 0);
    QVERIFY(refused >= 0);
    const auto colour = [this](int row) {
        return model().index(row, TrafficModel::Result).data(Qt::ForegroundRole).value<QBrush>().color();
    };
    QCOMPARE(colour(nonReceiver), QColor(0x90, 0x90, 0x90));
    QCOMPARE(colour(refused), QColor(0xb0, 0x20, 0x20));
}

void tst_MonitorTable::resultVisibleOnASmallScreen()
{
    QHeaderView *header = table()->horizontalHeader();
    const int left = header->sectionViewportPosition(TrafficModel::Result);
    QVERIFY(left >= 0);
    QVERIFY2(left + header->sectionSize(TrafficModel::Result) <= table()->viewport()->width(),
             qPrintable(QStringLiteral("Result at %1..%2 of %3").arg(left)
                            .arg(left + header->sectionSize(TrafficModel::Result))
                            .arg(table()->viewport()->width())));
    QVERIFY(header->visualIndex(TrafficModel::Result) < header->visualIndex(TrafficModel::Param1));
    const int row = findRow([](const TrafficRow &r) { return !r.event.reason.isEmpty(); });
    QCOMPARE(model().index(row, TrafficModel::Result).data(Qt::ToolTipRole).toString(),
             model().row(row).resultText());
}

void tst_MonitorTable::columnChooserHidesAndShows()
{
    QHeaderView *header = table()->horizontalHeader();
    const auto chooseColumn = [header](int column) {
        const QPoint where(header->sectionViewportPosition(TrafficModel::Time) + 5, header->height() / 2);
        QContextMenuEvent event(QContextMenuEvent::Mouse, where, header->mapToGlobal(where));
        QCoreApplication::sendEvent(header->viewport(), &event);
        QMenu *menu = header->findChild<QMenu *>(QStringLiteral("columnMenu"));
        QVERIFY(menu);
        QTRY_VERIFY(menu->isVisible());
        QAction *action = menu->actions().at(column);
        QCOMPARE(action->text(), TrafficModel::columnTitle(column));
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
        QTRY_VERIFY(!header->findChild<QMenu *>(QStringLiteral("columnMenu")));
    };
    chooseColumn(TrafficModel::Source);
    QVERIFY(table()->isColumnHidden(TrafficModel::Source));
    chooseColumn(TrafficModel::Source);
    QVERIFY(!table()->isColumnHidden(TrafficModel::Source));
}

void tst_MonitorTable::timeSinceFirstAndPrevious()
{
    const auto timeOf = [this](int row) {
        return model().index(row, TrafficModel::Time).data().toString();
    };
    const auto msOf = [this](int row) { return model().row(row).event.timeMs; };
    const auto seconds = [](qint64 ms) {
        return QStringLiteral("+%1.%2 s").arg(ms / 1000).arg(ms % 1000, 3, 10, QLatin1Char('0'));
    };
    const int last = model().rowCount() - 1;
    const QString clock = timeOf(last);
    m_window->findChild<QAction *>(QStringLiteral("timeSinceFirst"))->trigger();
    QCOMPARE(model().headerData(TrafficModel::Time, Qt::Horizontal).toString(), QStringLiteral("Since First"));
    QCOMPARE(timeOf(0), QStringLiteral("+0.000 s"));
    QCOMPARE(timeOf(last), seconds(msOf(last) - msOf(0)));
    m_window->findChild<QAction *>(QStringLiteral("timeSincePrevious"))->trigger();
    QCOMPARE(timeOf(0), QStringLiteral("+0.000 s"));
    QCOMPARE(timeOf(last), seconds(msOf(last) - msOf(last - 1)));
    m_window->findChild<QAction *>(QStringLiteral("timeClock"))->trigger();
    QCOMPARE(timeOf(last), clock);
    QCOMPARE(model().headerData(TrafficModel::Time, Qt::Horizontal).toString(), QStringLiteral("Time"));
}

void tst_MonitorTable::pauseShows()
{
    QLabel *badge = m_window->findChild<QLabel *>(QStringLiteral("pausedBadge"));
    QToolButton *pause = m_window->findChild<QToolButton *>(QStringLiteral("pauseButton"));
    QVERIFY(!badge->isVisible());
    QTest::mouseClick(pause, Qt::LeftButton);
    QVERIFY(badge->isVisible());
    QTest::mouseClick(pause, Qt::LeftButton);
    QVERIFY(!badge->isVisible());
}

void tst_MonitorTable::followSurvivesAResize()
{
    QScrollBar *bar = table()->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    QTRY_COMPARE(bar->value(), bar->maximum());
    m_window->resize(1024, 900);
    QTRY_COMPARE(bar->value(), bar->maximum());
    m_window->resize(1024, 600);
    QTRY_COMPARE(bar->value(), bar->maximum());
}

QTEST_MAIN(tst_MonitorTable)
#include "tst_monitortable.moc"
