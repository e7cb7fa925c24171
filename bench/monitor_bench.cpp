// What 100,000 traffic events a second cost notify-monitor's main thread:
// the observer's append as the service calls it, and the window's 50 ms tick
// that moves a batch of 5,000 into the table, side by side with the same
// rows handed to the model one at a time; and what one change of the
// registry costs the subscriptions view; and the Timeline dock's frame with a
// full table. Runs on the offscreen platform
// unless QT_QPA_PLATFORM says otherwise.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTableView>
#include <QWheelEvent>

#include <algorithm>

#include "INotifyInspector.h"
#include "MonitorSession.h"
#include "MonitorWindow.h"
#include "SubscriptionsView.h"
#include "TimelineView.h"
#include "TrafficBuffer.h"
#include "TrafficModel.h"

namespace {

using namespace NotifyMonitor::Internal;

// A 50 ms tick's worth of events at 100,000 per second: a tick that takes
// t ms leaves the main thread free for 1 - t/50 of the time.
constexpr int kBatch = 5000;

NotifyTrafficEvent delivery(int serial)
{
    NotifyTrafficEvent event;
    event.kind = serial % 3 ? NotifyTrafficEvent::DeliverPost : NotifyTrafficEvent::Post;
    event.pluginName = serial % 2 ? QStringLiteral("Logger") : QStringLiteral("Vault");
    event.eventId = 3;
    event.param1 = serial;
    event.timeMs = 1700000000000 + serial / 100;
    event.queuedUs = 40;
    return event;
}

void feed(INotifyTrafficObserver &observer, int first, int count)
{
    for (int i = first; i < first + count; ++i)
        observer.OnTraffic(delivery(i));
}

// The observer as the service calls it: one append per event.
void BM_ObserverAppend(benchmark::State &state)
{
    TrafficBuffer buffer(MonitorWindow::DefaultMaxRows);
    int serial = 0;
    for (auto _ : state) {
        buffer.OnTraffic(delivery(serial++));
        if (buffer.size() == kBatch)
            benchmark::DoNotOptimize(buffer.take());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ObserverAppend);

// One tick of the real window: a full table (the bound reached, so every
// batch also drops as many), a batch of 5,000 moved in, the views updated
// and painted. Arg: 1 with a filter that shows every other row.
void BM_WindowTick(benchmark::State &state)
{
    MonitorWindow window;
    window.show();
    QApplication::processEvents();
    if (state.range(0)) {
        TrafficFilter filter;
        filter.plugin = QStringLiteral("Logger");
        window.trafficModel().setFilter(filter);
    }
    int serial = 0;
    TrafficBuffer &traffic = window.session().traffic();
    while (window.trafficModel().keptRows() < MonitorWindow::DefaultMaxRows) {
        feed(traffic, serial, kBatch);
        serial += kBatch;
        window.refresh();
    }
    for (auto _ : state) {
        feed(traffic, serial, kBatch);
        serial += kBatch;
        window.refresh();
        window.repaint();
        QApplication::processEvents();
    }
    // items_per_second: the events a second the window could take.
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_WindowTick)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The model alone, full: a batch of 5,000 in, as many of the oldest out.
void BM_ModelAppend(benchmark::State &state)
{
    TrafficModel model(MonitorWindow::DefaultMaxRows);
    int serial = 0;
    auto batchOf = [&serial](int count) {
        TrafficBatch batch;
        for (int i = 0; i < count; ++i)
            batch.push_back(TrafficRow::fromEvent(delivery(serial++), QString()));
        return batch;
    };
    model.append(batchOf(MonitorWindow::DefaultMaxRows));
    for (auto _ : state) {
        state.PauseTiming();
        TrafficBatch batch = batchOf(kBatch);
        state.ResumeTiming();
        model.append(std::move(batch));
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ModelAppend)->Unit(benchmark::kMillisecond);

// The same 5,000 rows into the same full model and view, in batches of Arg
// rows: 5,000 is the window's way, 1 a model updated per event.
void BM_ModelBatches(benchmark::State &state)
{
    const int batchSize = int(state.range(0));
    TrafficModel model(MonitorWindow::DefaultMaxRows);
    QTableView view;
    view.setModel(&model);
    view.resize(900, 600);
    view.show();
    QApplication::processEvents();
    int serial = 0;
    auto append = [&](int count) {
        for (int done = 0; done < count; done += batchSize) {
            TrafficBatch batch;
            for (int i = 0; i < batchSize; ++i)
                batch.push_back(TrafficRow::fromEvent(delivery(serial++), QString()));
            model.append(std::move(batch));
        }
    };
    append(MonitorWindow::DefaultMaxRows);
    for (auto _ : state) {
        append(kBatch);
        view.scrollToBottom();
        view.repaint();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ModelBatches)->Arg(5000)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A run of timed traffic as the service tells it while watched: posts on
// the host's lane, deliveries on two plugins' lanes, a send nested in every
// tenth delivery, every hundredth call slow.
NotifyTrafficEvent timed(int serial)
{
    NotifyTrafficEvent event = delivery(serial);
    event.id = serial + 1;
    event.cause = event.kind == NotifyTrafficEvent::Post ? 0 : serial;
    event.timeUs = qint64(serial) * 20;
    if (event.kind != NotifyTrafficEvent::Post)
        event.handlerUs = serial % 100 ? 5 : 400;
    if (serial % 10 == 1) {
        event.kind = NotifyTrafficEvent::Send;
        event.timeUs -= 10;
        event.handlerUs = 2;
    }
    return event;
}

// The Timeline dock's frame with as many rows as the traffic table holds
// (its bound): Arg 0 the whole run in view (every pixel column crowded),
// 1 zoomed in to a few hundred boxes, 2 the rows' items built again as well
// (what a tick of new rows costs it), 3 the table's own repaint of the same
// rows beside it. A frame must stay within 16 ms.
void BM_TimelinePaint(benchmark::State &state)
{
    TrafficModel model(MonitorWindow::DefaultMaxRows);
    TrafficBatch batch;
    for (int i = 0; i < MonitorWindow::DefaultMaxRows; ++i)
        batch.push_back(TrafficRow::fromEvent(timed(i), QString()));
    model.append(std::move(batch));
    TimelineView view(&model);
    QTableView table;
    table.setModel(&model);
    QWidget &shown = state.range(0) == 3 ? static_cast<QWidget &>(table) : view;
    shown.resize(1200, 300);
    shown.show();
    QApplication::processEvents();
    view.rebuild();
    if (state.range(0) == 1) {
        QWheelEvent zoom(QPointF(600, 50), QPointF(600, 50), QPoint(), QPoint(0, 120 * 30), Qt::NoButton,
                         Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view, &zoom);
    }
    for (auto _ : state) {
        if (state.range(0) == 2)
            view.rebuild();
        shown.repaint();
    }
    state.counters["rows"] = double(model.rowCount());
}
BENCHMARK(BM_TimelinePaint)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Answers Subscriptions() from a list of its own.
class ListInspector : public INotifyInspector
{
public:
    QList<NotifySubscription> Subscriptions() override { return subscriptions; }
    NotifyQueueState QueueState() override { return NotifyQueueState(); }
    void AddTrafficObserver(INotifyTrafficObserver *) override {}
    void RemoveTrafficObserver(INotifyTrafficObserver *) override {}

    QList<NotifySubscription> subscriptions;
};

QString subscriber(int serial)
{
    return QStringLiteral("Plugin%1").arg(serial % 100);
}

// One tick's registry change in a shown view of Arg(0) subscriptions: a new
// pair subscribed and one from the middle unsubscribed. Arg(1) 0: rows
// inserted and removed, as the window does; 1: the view rebuilt from
// Subscriptions(), as it did before (the list's own edit not timed).
// Arg(2) 1: the view also repainted, as the window's next tick does.
void BM_SubscriptionsChange(benchmark::State &state)
{
    const int count = int(state.range(0));
    const bool rebuild = state.range(1) != 0;
    const bool painted = state.range(2) != 0;
    ListInspector inspector;
    for (int i = 0; i < count; ++i)
        inspector.subscriptions.append({subscriber(i), i});
    SubscriptionsView view;
    view.resize(400, 600);
    view.show();
    view.refresh(&inspector);
    QApplication::processEvents();
    int serial = 0;
    for (auto _ : state) {
        const int added = count + serial;
        // Subscribed count / 2 iterations ago, or at the start: always held.
        const int removed = count / 2 + serial;
        ++serial;
        if (rebuild) {
            state.PauseTiming();
            inspector.subscriptions.append({subscriber(added), added});
            const auto gone = std::find_if(inspector.subscriptions.begin(), inspector.subscriptions.end(),
                                           [removed](const NotifySubscription &s) { return s.eventId == removed; });
            inspector.subscriptions.erase(gone);
            state.ResumeTiming();
            view.refresh(&inspector);
        } else {
            view.subscribed(subscriber(added), added);
            view.unsubscribed(subscriber(removed), removed);
        }
        if (painted) {
            view.repaint();
            QApplication::processEvents();
        }
    }
    state.counters["rows"] = view.model()->rowCount();
}
BENCHMARK(BM_SubscriptionsChange)
    ->ArgsProduct({{10000, 100000}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("NotifyServiceBench"));
    QApplication::setApplicationName(QStringLiteral("monitor-bench"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
