#include <QtTest>

#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <memory>

#include "MonitorWindow.h"
#include "TimedEvent.h"
#include "TimelineDock.h"
#include "TimelineView.h"
#include "TraceEventCheck.h"
#include "TrafficModel.h"

using namespace NotifyMonitor::Internal;

namespace {

using E = NotifyTrafficEvent;

// In the order the service tells of them: a call once it has returned.
QList<E> run(qint64 at)
{
    const QString logger = QStringLiteral("Logger");
    const QString vault = QStringLiteral("Vault");
    return {timedEvent(E::Post, at + 1, 0, logger, at + 1000),
            timedEvent(E::Send, at + 3, at + 2, vault, at + 2010, 100),
            timedEvent(E::Broadcast, at + 4, at + 2, QString(), at + 2200),
            timedEvent(E::DeliverPost, at + 2, at + 1, logger, at + 2000, 500),
            timedEvent(E::DeliverBroadcast, at + 6, at + 4, logger, at + 3000, 50),
            timedEvent(E::DeliverBroadcast, at + 7, at + 4, vault, at + 3100, 20)};
}

} // namespace

// The Timeline dock worked as a person uses it: clicked, wheeled and dragged,
// offscreen, its selection shared with the traffic table.
class tst_MonitorTimeline : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void lanesAndBoxes();
    void clickSelectsTheRowAndTheRowShowsItsBox();
    void arrowsJoinCausesAndEffects();
    void wheelZoomsAroundTheCursor();
    void dragPans();
    void followsUntilScrolledBack();
    void slowBoxesStandOut();
    void exportsTheFormat();
    void exampleScenarioOnItsLanes();

private:
    void append(const QList<E> &events);
    TimelineView *view() { return m_window->timeline().view(); }
    QTableView *table() { return m_window->findChild<QTableView *>(QStringLiteral("trafficTable")); }
    // The shown row of the event with this id.
    int rowOf(qint64 id) { return m_window->trafficModel().shownRowOfId(id); }
    void wheel(const QPoint &at, int delta);

    QTemporaryDir m_dir;
    std::unique_ptr<MonitorWindow> m_window;
};

void tst_MonitorTimeline::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("NotifyServiceTest"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_monitortimeline"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath("settings"));
}

void tst_MonitorTimeline::init()
{
    m_window.reset(new MonitorWindow);
    m_window->resize(1200, 800);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    auto *dock = m_window->findChild<QDockWidget *>(QStringLiteral("timelineDock"));
    QVERIFY(dock);
    dock->raise();
    dock->show();
    QTRY_VERIFY(view()->isVisible());
    view()->resize(900, 200);
    append(run(0));
}

void tst_MonitorTimeline::cleanup()
{
    m_window.reset();
}

void tst_MonitorTimeline::append(const QList<E> &events)
{
    TrafficBatch batch;
    for (const E &event : events)
        batch.push_back(TrafficRow::fromEvent(event, QString()));
    m_window->trafficModel().append(std::move(batch));
    view()->rebuild();
}

void tst_MonitorTimeline::wheel(const QPoint &at, int delta)
{
    QWheelEvent event(QPointF(at), QPointF(view()->mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view(), &event);
}

void tst_MonitorTimeline::lanesAndBoxes()
{
    QCOMPARE(view()->laneTitles(), (QStringList{"host operations", "Vault", "Logger"}));
    // A box as long as its call; operations as ticks on the host's lane.
    const QRectF post = view()->boxRect(rowOf(2));
    const QRectF send = view()->boxRect(rowOf(3));
    QVERIFY(post.isValid() && send.isValid());
    QVERIFY(qAbs(post.width() / send.width() - 5.0) < 0.1);
    QVERIFY(view()->boxRect(rowOf(1)).width() < 4);
    QVERIFY(view()->boxRect(rowOf(1)).top() < send.top());
    // The whole run in view to begin with.
    for (qint64 id : {1, 2, 3, 4, 6, 7})
        QVERIFY(view()->rect().contains(view()->boxRect(rowOf(id)).toAlignedRect()));
}

void tst_MonitorTimeline::clickSelectsTheRowAndTheRowShowsItsBox()
{
    const int delivery = rowOf(2);
    QTest::mouseClick(view(), Qt::LeftButton, Qt::NoModifier, view()->boxRect(delivery).center().toPoint());
    QCOMPARE(table()->currentIndex().row(), delivery);
    QCOMPARE(view()->selectedRow(), delivery);

    // Zoomed in far from it, then the table selects another: its box comes
    // into view.
    const int vaultBroadcast = rowOf(7);
    const QPoint left = view()->boxRect(rowOf(1)).center().toPoint();
    for (int i = 0; i < 12; ++i)
        wheel(left, 120);
    QVERIFY(!view()->rect().contains(view()->boxRect(vaultBroadcast).center().toPoint()));
    table()->selectRow(vaultBroadcast);
    QCOMPARE(view()->selectedRow(), vaultBroadcast);
    QVERIFY(view()->rect().contains(view()->boxRect(vaultBroadcast).center().toPoint()));
}

void tst_MonitorTimeline::arrowsJoinCausesAndEffects()
{
    table()->selectRow(rowOf(2));
    // Its cause (the post), then what it made: the send and the broadcast.
    const QList<QPair<int, int>> expected{{rowOf(1), rowOf(2)}, {rowOf(2), rowOf(3)}, {rowOf(2), rowOf(4)}};
    QList<QPair<int, int>> arrows = view()->arrows();
    std::sort(arrows.begin() + 1, arrows.end());
    QList<QPair<int, int>> sorted = expected;
    std::sort(sorted.begin() + 1, sorted.end());
    QCOMPARE(arrows, sorted);
    // A delivery of the broadcast: the chain up to the post.
    table()->selectRow(rowOf(7));
    QCOMPARE(view()->arrows(), (QList<QPair<int, int>>{{rowOf(4), rowOf(7)}, {rowOf(2), rowOf(4)}, {rowOf(1), rowOf(2)}}));
}

void tst_MonitorTimeline::wheelZoomsAroundTheCursor()
{
    const QPoint at(500, 60);
    const double under = view()->timeAt(at.x());
    const double span = view()->timeAt(at.x() + 100) - under;
    wheel(at, 240);
    QVERIFY(qAbs(view()->timeAt(at.x()) - under) < 0.5);
    QVERIFY(view()->timeAt(at.x() + 100) - view()->timeAt(at.x()) < span * 0.7);
    wheel(at, -240);
    QVERIFY(qAbs(view()->timeAt(at.x() + 100) - view()->timeAt(at.x()) - span) < span * 0.01);
}

void tst_MonitorTimeline::dragPans()
{
    wheel(QPoint(500, 60), 360);
    const double before = view()->timeAt(400);
    const int delivery = rowOf(2);
    QTest::mousePress(view(), Qt::LeftButton, Qt::NoModifier, QPoint(400, 100));
    QMouseEvent move(QEvent::MouseMove, QPointF(550, 100), QPointF(view()->mapToGlobal(QPoint(550, 100))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view(), &move);
    QTest::mouseRelease(view(), Qt::LeftButton, Qt::NoModifier, QPoint(550, 100));
    // What was under the press is under the release; a drag selects nothing.
    QVERIFY(qAbs(view()->timeAt(550) - before) < 0.5);
    QVERIFY(table()->currentIndex().row() != delivery || view()->selectedRow() == -1);
}

void tst_MonitorTimeline::followsUntilScrolledBack()
{
    QVERIFY(view()->isFollowing());
    append(run(100000));
    // The newest in view.
    QVERIFY(view()->rect().contains(view()->boxRect(rowOf(100007)).center().toPoint()));
    // Zoomed in on the start: the view stays there as rows come.
    wheel(view()->boxRect(rowOf(1)).center().toPoint(), 600);
    QVERIFY(!view()->isFollowing());
    const double start = view()->timeAt(200);
    append(run(200000));
    QCOMPARE(view()->timeAt(200), start);
    QVERIFY(!view()->rect().contains(view()->boxRect(rowOf(200007)).center().toPoint()));
    // Back at the newest: following again.
    table()->selectRow(rowOf(200007));
    wheel(view()->boxRect(rowOf(200007)).center().toPoint(), -1200);
    QVERIFY(view()->isFollowing());
}

void tst_MonitorTimeline::slowBoxesStandOut()
{
    QVERIFY(!view()->isSlow(rowOf(2)));
    // Over the watchdog's threshold.
    view()->setSlowThresholdUs(200);
    QVERIFY(view()->isSlow(rowOf(2)));
    QVERIFY(!view()->isSlow(rowOf(3)));
    view()->setSlowThresholdUs(0);
    // Warned of by the watchdog.
    E slow = timedEvent(E::Slow, 50, 3, QStringLiteral("Vault"), 2200);
    slow.delivery = E::Send;
    slow.elapsedMs = 0;
    append({slow});
    QVERIFY(view()->isSlow(rowOf(3)));
    QVERIFY(!view()->isSlow(rowOf(2)));
}

void tst_MonitorTimeline::exportsTheFormat()
{
    const QString path = m_dir.filePath(QStringLiteral("timeline.json"));
    QVERIFY(m_window->exportTimeline(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray document = file.readAll();
    QCOMPARE(TraceEventCheck::problems(document), QStringList());
    int slices = 0;
    for (const QJsonObject &event : TraceEventCheck::events(document))
        slices += event.value(QStringLiteral("ph")) == QLatin1String("X");
    QCOMPARE(slices, 6);
}

// The example scenario run in the window: each send and delivery a box on
// its plugin's lane, an arrow from each cause the table holds; the dock's
// picture for the documentation.
void tst_MonitorTimeline::exampleScenarioOnItsLanes()
{
    m_window.reset(new MonitorWindow);
    m_window->resize(1400, 900);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    auto *dock = m_window->findChild<QDockWidget *>(QStringLiteral("timelineDock"));
    dock->raise();
    QTRY_VERIFY(view()->isVisible());
    const QString plugins = m_dir.filePath(QStringLiteral("plugins"));
    QVERIFY(QDir().mkpath(plugins));
    for (const char *file : {SERVICE_PLUGIN_FILE, LOGGER_PLUGIN_FILE, VAULT_PLUGIN_FILE, TOOLBAR_PLUGIN_FILE}) {
        const QFileInfo plugin(QString::fromUtf8(file));
        QFile::remove(QDir(plugins).filePath(plugin.fileName()));
        QVERIFY(QFile::copy(plugin.absoluteFilePath(), QDir(plugins).filePath(plugin.fileName())));
    }
    QVERIFY(m_window->openPluginsFolder(plugins));
    QVERIFY(m_window->runScenario(QStringLiteral(EXAMPLE_SCENARIO_FILE)));
    m_window->refresh();
    const TrafficModel &model = m_window->trafficModel();
    QVERIFY(model.rowCount() > 20);

    const QStringList lanes = view()->laneTitles();
    QCOMPARE(lanes.first(), QStringLiteral("host operations"));
    int withCause = -1;
    for (int row = 0; row < model.rowCount(); ++row) {
        const TrafficRow &shown = model.row(row);
        if (shown.isCommand())
            continue;
        const E::Kind kind = shown.event.kind;
        const bool call = kind == E::Send || kind == E::DeliverPost || kind == E::DeliverBroadcast
                          || kind == E::DeliverPush;
        if (!call)
            continue;
        QVERIFY2(view()->boxRect(row).isValid(), qPrintable(QString::number(row)));
        if (!shown.event.pluginName.isNull())
            QVERIFY(lanes.contains(shown.event.pluginName));
        if (withCause < 0 && shown.event.outcome == E::Done && model.shownRowOfId(shown.event.cause) >= 0)
            withCause = row;
    }
    QVERIFY(withCause >= 0);
    table()->selectRow(withCause);
    const QList<QPair<int, int>> arrows = view()->arrows();
    QVERIFY(!arrows.isEmpty());
    QCOMPARE(arrows.first(), qMakePair(model.shownRowOfId(model.row(withCause).event.cause), withCause));

    dock->setFloating(true);
    dock->resize(1300, 260);
    QTRY_COMPARE(dock->width(), 1300);
    const QImage picture = dock->grab().toImage();
    QVERIFY(picture.save(QStringLiteral(TIMELINE_SCREENSHOT_FILE)));
}

QTEST_MAIN(tst_MonitorTimeline)
#include "tst_monitortimeline.moc"
