#include <QtTest>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "RateHistory.h"
#include "TrafficBuffer.h"
#include "TrafficChain.h"
#include "TrafficExport.h"
#include "TrafficModel.h"

using namespace NotifyMonitor::Internal;

Q_DECLARE_METATYPE(TrafficFilter)

namespace {

using Kind = NotifyTrafficEvent::Kind;

NotifyTrafficEvent trafficEvent(Kind kind, const QString &plugin, int eventId, int param1 = 0,
                         int param2 = 0)
{
    NotifyTrafficEvent e;
    e.kind = kind;
    e.pluginName = plugin;
    e.eventId = eventId;
    e.param1 = param1;
    e.param2 = param2;
    e.timeMs = 1700000000000;
    return e;
}

// Rows numbered through param1, to see which ones were kept.
TrafficBatch numbered(int first, int count)
{
    TrafficBatch batch;
    for (int i = first; i < first + count; ++i)
        batch.push_back(TrafficRow::fromEvent(trafficEvent(NotifyTrafficEvent::Post, "P", 1, i), {}));
    return batch;
}

QList<int> shownNumbers(const TrafficModel &model)
{
    QList<int> numbers;
    for (int i = 0; i < model.rowCount(); ++i)
        numbers.append(model.row(i).event.param1);
    return numbers;
}

QList<int> range(int first, int count)
{
    QList<int> numbers;
    for (int i = first; i < first + count; ++i)
        numbers.append(i);
    return numbers;
}

// A small mixed traffic: every origin and a few plugins and events.
TrafficBatch mixedTraffic()
{
    TrafficBatch batch;
    batch.push_back(TrafficRow::fromEvent(trafficEvent(NotifyTrafficEvent::Subscribe, "Logger", 7), "init"));
    batch.push_back(TrafficRow::fromEvent(trafficEvent(NotifyTrafficEvent::Send, "Vault", 2, 1234), "send Vault 2 1234 0"));
    batch.push_back(TrafficRow::fromEvent(trafficEvent(NotifyTrafficEvent::Push, QString(), 7), "send Vault 2 1234 0"));
    batch.push_back(TrafficRow::fromCommand("send Vault 2 1234 0", "0", "Vault", 3, 2, 1234, 0, 0));
    batch.push_back(TrafficRow::fromEvent(trafficEvent(NotifyTrafficEvent::DeliverPush, "Logger", 7), {}));
    batch.push_back(TrafficRow::fromEvent(trafficEvent(NotifyTrafficEvent::Stop, QString(), 0), "stop"));
    batch.push_back(TrafficRow::fromCommand("wait", "true", QString(), 0, 0, 0, 0, 0));
    return batch;
}

} // namespace

class tst_MonitorModel : public QObject
{
    Q_OBJECT

private slots:
    void keepsNewestRowsInBatches_data();
    void keepsNewestRowsInBatches();
    void keepsUpWithAHundredThousandEvents();
    void filters_data();
    void filters();
    void filterHoldsForLaterRowsAndDrops();
    void bufferBoundsAndTags();
    void bufferKeepsEveryRegistryChange();
    void rateCountsPerSecondOverAMinute_data();
    void rateCountsPerSecondOverAMinute();
    void exportsCsv();
    void csvKeepsTextFromBeingAFormula_data();
    void csvKeepsTextFromBeingAFormula();
    void exportsJsonLines();
    void readsExports_data();
    void readsExports();
    void exportReportsFailure();
    void chainOfCauses();
};

void tst_MonitorModel::keepsNewestRowsInBatches_data()
{
    QTest::addColumn<int>("maxRows");
    QTest::addColumn<QList<int>>("batches");
    QTest::addColumn<int>("removals");

    QTest::newRow("within bound") << 10 << QList<int>{3, 4} << 0;
    QTest::newRow("exactly full") << 10 << QList<int>{6, 4} << 0;
    QTest::newRow("overflow by one") << 10 << QList<int>{10, 1} << 1;
    QTest::newRow("each batch overflows") << 5 << QList<int>{4, 3, 3, 3} << 3;
    QTest::newRow("one batch beyond the bound") << 5 << QList<int>{12} << 0;
    QTest::newRow("big batch after some") << 5 << QList<int>{2, 9} << 1;
    QTest::newRow("bound of one") << 1 << QList<int>{1, 1, 1} << 2;
}

// Each batch reaches the views as at most one removal from the top and one
// insertion at the end, and the newest rows are the ones kept.
void tst_MonitorModel::keepsNewestRowsInBatches()
{
    QFETCH(int, maxRows);
    QFETCH(QList<int>, batches);
    QFETCH(int, removals);

    TrafficModel model(maxRows);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    int total = 0;
    for (int size : batches) {
        model.append(numbered(total, size));
        total += size;
    }
    const int kept = qMin(total, maxRows);
    QCOMPARE(model.rowCount(), kept);
    QCOMPARE(model.keptRows(), kept);
    QCOMPARE(model.droppedRows(), qint64(total - kept));
    QCOMPARE(shownNumbers(model), range(total - kept, kept));
    QCOMPARE(inserted.count(), batches.size());
    QCOMPARE(removed.count(), removals);
    // The model's own checks: what the views were told matches the rows.
    int rows = 0;
    for (int i = 0; i < removed.count(); ++i)
        rows -= removed.at(i).at(2).toInt() - removed.at(i).at(1).toInt() + 1;
    for (int i = 0; i < inserted.count(); ++i)
        rows += inserted.at(i).at(2).toInt() - inserted.at(i).at(1).toInt() + 1;
    QCOMPARE(rows, kept);

    model.clear();
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.droppedRows(), qint64(0));
    model.append(numbered(100, 1));
    QCOMPARE(shownNumbers(model), range(100, 1));
}

// A second of traffic at 100,000 events per second, arriving in the 50 ms
// batches of the window's timer, through the observer as the service calls
// it: the rows stay bounded and each batch is one change for the views.
// (How long it takes is measured by monitor-bench, not here.)
void tst_MonitorModel::keepsUpWithAHundredThousandEvents()
{
    const int maxRows = 20000;
    const int perBatch = 5000;
    TrafficBuffer buffer(maxRows);
    TrafficModel model(maxRows);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    NotifyTrafficEvent delivery = trafficEvent(NotifyTrafficEvent::DeliverPost, "Logger", 3);
    for (int batch = 0; batch < 20; ++batch) {
        for (int i = 0; i < perBatch; ++i) {
            delivery.param1 = batch * perBatch + i;
            buffer.OnTraffic(delivery);
        }
        QCOMPARE(buffer.size(), perBatch);
        model.append(buffer.take());
        QCOMPARE(buffer.size(), 0);
    }
    QCOMPARE(inserted.count(), 20);
    QCOMPARE(model.rowCount(), maxRows);
    QCOMPARE(model.droppedRows(), qint64(100000 - maxRows));
    QCOMPARE(buffer.dropped(), qint64(0));
    QCOMPARE(model.row(0).event.param1, 100000 - maxRows);
    QCOMPARE(model.row(maxRows - 1).event.param1, 99999);
    QCOMPARE(buffer.deliveryRate().perSecond(delivery.timeMs).last(), 100000);
}

void tst_MonitorModel::filters_data()
{
    QTest::addColumn<TrafficFilter>("filter");
    QTest::addColumn<QList<int>>("shown");  // indices into mixedTraffic()

    TrafficFilter all;
    QTest::newRow("nothing") << all << QList<int>{0, 1, 2, 3, 4, 5, 6};
    TrafficFilter vault;
    vault.plugin = "vAuL";
    QTest::newRow("plugin, any case, part of it") << vault << QList<int>{1, 3};
    TrafficFilter logger;
    logger.plugin = "Logger";
    QTest::newRow("plugin, nameless rows left out") << logger << QList<int>{0, 4};
    TrafficFilter seven;
    seven.anyEvent = false;
    seven.eventId = 7;
    QTest::newRow("event id") << seven << QList<int>{0, 2, 4};
    TrafficFilter zero;
    zero.anyEvent = false;
    zero.eventId = 0;
    QTest::newRow("event 0: not the rows without an event") << zero << QList<int>{};
    TrafficFilter commands;
    commands.kinds = TrafficFilter::Commands;
    QTest::newRow("commands") << commands << QList<int>{3, 6};
    TrafficFilter operations;
    operations.kinds = TrafficFilter::Operations;
    QTest::newRow("operations") << operations << QList<int>{0, 1, 2, 5};
    TrafficFilter deliveries;
    deliveries.kinds = TrafficFilter::Deliveries;
    QTest::newRow("deliveries") << deliveries << QList<int>{4};
    TrafficFilter push;
    push.kinds = TrafficFilter::OneKind;
    push.kind = NotifyTrafficEvent::Push;
    QTest::newRow("one kind") << push << QList<int>{2};
    TrafficFilter combined = seven;
    combined.plugin = "logger";
    combined.kinds = TrafficFilter::Operations;
    QTest::newRow("all three") << combined << QList<int>{0};
}

void tst_MonitorModel::filters()
{
    QFETCH(TrafficFilter, filter);
    QFETCH(QList<int>, shown);

    const TrafficBatch traffic = mixedTraffic();
    TrafficModel model(100);
    model.append(traffic);
    model.setFilter(filter);
    QCOMPARE(model.rowCount(), shown.size());
    for (int i = 0; i < shown.size(); ++i) {
        QCOMPARE(model.row(i).source, traffic[size_t(shown[i])].source);
        QCOMPARE(model.row(i).kindText(), traffic[size_t(shown[i])].kindText());
    }
    QCOMPARE(model.keptRows(), int(traffic.size()));
}

// Rows that arrive after the filter is set are filtered too, and dropping
// the oldest rows, shown or hidden, keeps the shown ones right.
void tst_MonitorModel::filterHoldsForLaterRowsAndDrops()
{
    TrafficModel model(6);
    TrafficFilter even;
    even.kinds = TrafficFilter::OneKind;
    even.kind = NotifyTrafficEvent::Send;
    model.setFilter(even);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    // Sends at even numbers, posts at odd ones.
    for (int i = 0; i < 10; ++i) {
        TrafficBatch batch;
        batch.push_back(TrafficRow::fromEvent(
            trafficEvent(i % 2 ? NotifyTrafficEvent::Post : NotifyTrafficEvent::Send, "P", 1, i), {}));
        model.append(batch);
    }
    QCOMPARE(shownNumbers(model), (QList<int>{4, 6, 8}));
    QCOMPARE(model.droppedRows(), qint64(4));
    // Only drops of shown rows are removals the views hear of.
    QCOMPARE(removed.count(), 2);
    model.setFilter(TrafficFilter());
    QCOMPARE(shownNumbers(model), range(4, 6));
}

namespace {

// The registry's changes as the buffer hands them over: "+Name:id" for a
// subscribe, "-Name:id" for an unsubscribe, "rebuild" when they do not tell
// it all.
QStringList registryChanges(TrafficBuffer &buffer)
{
    bool rebuild = false;
    QStringList texts;
    for (const TrafficBuffer::RegistryChange &change : buffer.takeRegistryChanges(&rebuild))
        texts.append((change.subscribed ? "+" : "-") + change.pluginName + ':'
                     + QString::number(change.eventId));
    if (rebuild)
        texts.append("rebuild");
    return texts;
}

} // namespace

void tst_MonitorModel::bufferBoundsAndTags()
{
    TrafficBuffer buffer(3);
    QCOMPARE(registryChanges(buffer), QStringList());
    buffer.setSource("send Vault 2 1234 0");
    buffer.OnTraffic(trafficEvent(NotifyTrafficEvent::Send, "Vault", 2, 1));
    buffer.OnTraffic(trafficEvent(NotifyTrafficEvent::Push, QString(), 7, 2));
    QCOMPARE(registryChanges(buffer), QStringList());
    buffer.setSource(QString());
    buffer.OnTraffic(trafficEvent(NotifyTrafficEvent::Subscribe, "Vault", 9, 3));
    buffer.append(TrafficRow::fromCommand("subscribe Vault 9", "true", "Vault", 1, 9, 0, 0, 0));
    buffer.OnTraffic(trafficEvent(NotifyTrafficEvent::DeliverPush, "Logger", 7, 5));
    QCOMPARE(registryChanges(buffer), QStringList{"+Vault:9"});
    QCOMPARE(registryChanges(buffer), QStringList());

    QCOMPARE(buffer.size(), 3);
    QCOMPARE(buffer.dropped(), qint64(2));
    const TrafficBatch batch = buffer.take();
    QCOMPARE(batch.size(), size_t(3));
    QCOMPARE(batch[0].event.param1, 3);
    QCOMPARE(batch[0].source, QString());
    QVERIFY(batch[1].isCommand());
    QCOMPARE(batch[2].event.param1, 5);
    QCOMPARE(buffer.size(), 0);

    buffer.OnTraffic(trafficEvent(NotifyTrafficEvent::Destroy, QString(), 0));
    QCOMPARE(registryChanges(buffer), QStringList{"rebuild"});
    // Only deliveries count towards the rate.
    QCOMPARE(buffer.deliveryRate().perSecond(1700000000000).last(), 1);
    buffer.clear();
    QCOMPARE(buffer.size(), 0);
    QCOMPARE(buffer.dropped(), qint64(0));
}

void tst_MonitorModel::rateCountsPerSecondOverAMinute_data()
{
    QTest::addColumn<QList<qint64>>("times");  // ms
    QTest::addColumn<qint64>("now");
    QTest::addColumn<QList<int>>("lastSeconds");  // the newest five, oldest first
    QTest::addColumn<int>("total");

    const qint64 t = 1700000000000;
    QTest::newRow("none") << QList<qint64>{} << t << QList<int>{0, 0, 0, 0, 0} << 0;
    QTest::newRow("same second") << QList<qint64>{t, t + 999} << t << QList<int>{0, 0, 0, 0, 2} << 2;
    QTest::newRow("seconds apart")
        << QList<qint64>{t - 4000, t - 2500, t - 2001, t} << t << QList<int>{1, 2, 0, 0, 1} << 4;
    QTest::newRow("older than a minute is gone")
        << QList<qint64>{t - 60000, t - 59000, t} << t << QList<int>{0, 0, 0, 0, 1} << 2;
    // A slot a minute old is reused, not added to.
    QTest::newRow("slot reused") << QList<qint64>{t - 60000, t} << t << QList<int>{0, 0, 0, 0, 1} << 1;
    QTest::newRow("now later, nothing since")
        << QList<qint64>{t} << t + 3000 << QList<int>{0, 1, 0, 0, 0} << 1;
}

void tst_MonitorModel::rateCountsPerSecondOverAMinute()
{
    QFETCH(QList<qint64>, times);
    QFETCH(qint64, now);
    QFETCH(QList<int>, lastSeconds);
    QFETCH(int, total);

    RateHistory rate;
    for (qint64 time : times)
        rate.count(time);
    const QVector<int> counts = rate.perSecond(now);
    QCOMPARE(counts.size(), RateHistory::Seconds);
    QCOMPARE(counts.mid(RateHistory::Seconds - 5).toList(), lastSeconds);
    QCOMPARE(std::accumulate(counts.begin(), counts.end(), 0), total);
}

// In order, whatever rows were dropped; refusals change nothing; past the
// bound, and at a destroy, the view is told to ask the service instead.
void tst_MonitorModel::bufferKeepsEveryRegistryChange()
{
    TrafficBuffer buffer(3);
    NotifyTrafficEvent refused = trafficEvent(NotifyTrafficEvent::Subscribe, QString(), 4);
    refused.outcome = NotifyTrafficEvent::Refused;
    buffer.OnTraffic(refused);
    buffer.OnTraffic(trafficEvent(NotifyTrafficEvent::Subscribe, "Vault", 9));
    buffer.OnTraffic(trafficEvent(NotifyTrafficEvent::UnSubscribe, "", -1));
    for (int i = 0; i < 5; ++i)
        buffer.OnTraffic(trafficEvent(NotifyTrafficEvent::Send, "Vault", i));
    QCOMPARE(buffer.dropped(), qint64(5));
    QCOMPARE(registryChanges(buffer), (QStringList{"+Vault:9", "-:-1"}));

    for (int i = 0; i < 4; ++i)
        buffer.OnTraffic(trafficEvent(NotifyTrafficEvent::Subscribe, "Vault", i));
    QCOMPARE(registryChanges(buffer), QStringList{"rebuild"});
    buffer.OnTraffic(trafficEvent(NotifyTrafficEvent::Subscribe, "Vault", 1));
    buffer.OnTraffic(trafficEvent(NotifyTrafficEvent::Destroy, QString(), 0));
    buffer.OnTraffic(trafficEvent(NotifyTrafficEvent::Subscribe, "Vault", 2));
    QCOMPARE(registryChanges(buffer), QStringList{"rebuild"});
}

void tst_MonitorModel::exportsCsv()
{
    TrafficModel model(10);
    TrafficBatch batch = mixedTraffic();
    batch.push_back(TrafficRow::fromEvent(trafficEvent(NotifyTrafficEvent::Send, "a, \"b\"\nc", 1, 2, 3), "x"));
    model.append(batch);
    TrafficFilter filter;
    filter.kinds = TrafficFilter::OneKind;
    filter.kind = NotifyTrafficEvent::Send;
    model.setFilter(filter);

    QTemporaryDir dir;
    const QString path = dir.filePath("traffic.csv");
    QString error;
    QVERIFY(TrafficExport::write(model, TrafficExport::Csv, path, &error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString time = QDateTime::fromMSecsSinceEpoch(1700000000000).toString("yyyy-MM-ddThh:mm:ss.zzz");
    // Only the shown rows; a field with a comma, quote or line break quoted.
    QCOMPARE(QString::fromUtf8(file.readAll()),
             "Time,Kind,Source,Plugin,Event,Param 1,Param 2,Result,Queued\r\n"
             + time + ",send,send Vault 2 1234 0,Vault,2,1234,0,0,\r\n"
             + time + ",send,x,\"a, \"\"b\"\"\nc\",1,2,3,0,\r\n");
}

void tst_MonitorModel::csvKeepsTextFromBeingAFormula_data()
{
    QTest::addColumn<QString>("plugin");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("commandResult");  // null: an event, not a command
    QTest::addColumn<int>("eventId");
    QTest::addColumn<int>("param1");
    QTest::addColumn<QByteArray>("record");      // without the time

    QTest::newRow("plain name") << "Vault" << "x" << QString() << 1 << 0
                                << QByteArray(",send,x,Vault,1,0,0,0,");
    QTest::newRow("equals") << "=1+2" << "x" << QString() << 1 << 0
                            << QByteArray(",send,x,'=1+2,1,0,0,0,");
    QTest::newRow("at") << "@SUM(A1:A9)" << "x" << QString() << 1 << 0
                        << QByteArray(",send,x,'@SUM(A1:A9),1,0,0,0,");
    QTest::newRow("plus") << "+1" << "x" << QString() << 1 << 0
                          << QByteArray(",send,x,'+1,1,0,0,0,");
    QTest::newRow("minus, a name that looks like a number")
        << "-1" << "x" << QString() << 1 << 0 << QByteArray(",send,x,'-1,1,0,0,0,");
    QTest::newRow("tab") << "\tx" << "x" << QString() << 1 << 0
                         << QByteArray(",send,x,'\tx,1,0,0,0,");
    QTest::newRow("carriage return, quoted as well")
        << "\r=1" << "x" << QString() << 1 << 0 << QByteArray(",send,x,\"'\r=1\",1,0,0,0,");
    QTest::newRow("formula in the source") << "Vault" << "=x" << QString() << 1 << 0
                                           << QByteArray(",send,'=x,Vault,1,0,0,0,");
    QTest::newRow("negative numbers stay numbers")
        << "Vault" << "x" << QString() << -7 << -5 << QByteArray(",send,x,Vault,-7,-5,0,0,");
    QTest::newRow("a command's negative result stays a number")
        << "Nobody" << "send Nobody 1 0 0" << "-1" << 1 << 0
        << QByteArray(",command,send Nobody 1 0 0,Nobody,1,0,0,-1,");
    QTest::newRow("a command's text result is text")
        << "Vault" << "send Vault 1 0 0" << "-x Logger" << 1 << 0
        << QByteArray(",command,send Vault 1 0 0,Vault,1,0,0,'-x Logger,");
}

// A plugin named =HYPERLINK(...) must not become a live formula in the
// spreadsheet that opens the export.
void tst_MonitorModel::csvKeepsTextFromBeingAFormula()
{
    QFETCH(QString, plugin);
    QFETCH(QString, source);
    QFETCH(QString, commandResult);
    QFETCH(int, eventId);
    QFETCH(int, param1);
    QFETCH(QByteArray, record);

    const TrafficRow row = commandResult.isNull()
        ? TrafficRow::fromEvent(trafficEvent(NotifyTrafficEvent::Send, plugin, eventId, param1), source)
        : TrafficRow::fromCommand(source, commandResult, plugin, 3, eventId, param1, 0, 1700000000000);
    const QByteArray time = row.isoTimeText().toUtf8();
    QCOMPARE(TrafficExport::csvLine(row), time + record + "\r\n");
}

void tst_MonitorModel::exportsJsonLines()
{
    TrafficModel model(10);
    TrafficBatch batch = mixedTraffic();
    NotifyTrafficEvent refused = trafficEvent(NotifyTrafficEvent::DeliverPost, "", 3, 10, 20);
    refused.outcome = NotifyTrafficEvent::Refused;
    refused.result = -1;
    refused.reason = "no receiver";
    refused.queuedUs = 1500;
    batch.push_back(TrafficRow::fromEvent(refused, {}));
    model.append(batch);

    QTemporaryDir dir;
    const QString path = dir.filePath("traffic.jsonl");
    QString error;
    QVERIFY(TrafficExport::write(model, TrafficExport::JsonLines, path, &error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = file.readAll().split('\n');
    // What --replay asks of an export: that it holds the whole run.
    QCOMPARE(lines.takeFirst(), QByteArray(R"({"type":"export","format":1,"dropped":0})"));
    QCOMPARE(lines.size(), int(batch.size()) + 1);
    QVERIFY(lines.last().isEmpty());

    auto object = [&lines](int i) {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(lines.at(i), &parseError);
        [&] { QCOMPARE(parseError.error, QJsonParseError::NoError); }();
        return document.object();
    };
    // Traffic events in notify-host --json's shape, with their source.
    const QJsonObject subscribe = object(0);
    QCOMPARE(subscribe.value("type").toString(), QString("traffic"));
    QCOMPARE(subscribe.value("kind").toString(), QString("subscribe"));
    QCOMPARE(subscribe.value("source").toString(), QString("init"));
    QCOMPARE(subscribe.value("plugin").toString(), QString("Logger"));
    QCOMPARE(subscribe.value("event").toInt(), 7);
    QVERIFY(!subscribe.contains("eventId"));
    QCOMPARE(subscribe.value("time").toDouble(), 1700000000000.0);
    QVERIFY(subscribe.value("queued_us").isNull());

    const QJsonObject push = object(2);
    QVERIFY(push.value("plugin").isNull());
    QCOMPARE(push.value("outcome").toString(), QString("done"));

    const QJsonObject command = object(3);
    QCOMPARE(command.value("type").toString(), QString("command"));
    QCOMPARE(command.value("command").toString(), QString("send Vault 2 1234 0"));
    QCOMPARE(command.value("result").toString(), QString("0"));
    QCOMPARE(command.value("plugin").toString(), QString("Vault"));
    QCOMPARE(command.value("p1").toInt(), 1234);

    const QJsonObject delivery = object(int(batch.size()) - 1);
    QCOMPARE(delivery.value("kind").toString(), QString("deliver-post"));
    QVERIFY(!delivery.contains("source"));
    // The empty name is a name, not a missing one.
    QVERIFY(delivery.value("plugin").isString());
    QCOMPARE(delivery.value("plugin").toString(), QString(""));
    QCOMPARE(delivery.value("p2").toInt(), 20);
    QCOMPARE(delivery.value("outcome").toString(), QString("refused"));
    QCOMPARE(delivery.value("reason").toString(), QString("no receiver"));
    QCOMPARE(delivery.value("result").toInt(), -1);
    QCOMPARE(delivery.value("queued_us").toDouble(), 1500.0);

    // Read back, every row shows as it did.
    TrafficBatch read;
    QVERIFY2(TrafficExport::read(path, 100, &read, &error), qPrintable(error));
    QCOMPARE(read.size(), batch.size());
    for (size_t i = 0; i < batch.size(); ++i)
        QCOMPARE(TrafficExport::csvLine(read[i]), TrafficExport::csvLine(batch[i]));
}

void tst_MonitorModel::readsExports_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("maxRows");
    QTest::addColumn<QStringList>("rows");  // kind|source|plugin|event|p1|p2|result|queued
    QTest::addColumn<QString>("error");

    // As the monitor wrote them before the one shape.
    const QByteArray earlier =
        R"({"eventId":7,"kind":"subscribe","outcome":"done","plugin":"Logger","result":1,"source":"init","time":"2023-11-14T23:13:20.000","timeMs":1700000000000})" "\n"
        R"({"command":"send Vault 2 1234 0","kind":"command","plugin":"Vault","result":"403","time":"2023-11-14T23:13:20.000","timeMs":1700000000000})" "\n"
        "\n"
        R"({"eventId":3,"kind":"deliver post","outcome":"refused","param1":10,"param2":20,"plugin":"","queuedUs":1500,"reason":"no receiver","result":-1,"source":"delivery","time":"2023-11-14T23:13:20.000","timeMs":1700000000000})" "\n";
    const QStringList earlierRows = {"subscribe|init|Logger|7|||true|",
                                     "command|send Vault 2 1234 0|Vault||||403|",
                                     "deliver post|delivery|\"\"|3|10|20|refused: no receiver|1.500 ms"};
    QTest::newRow("the earlier shape") << earlier << 10 << earlierRows << QString();
    QTest::newRow("the newest kept") << earlier << 2 << QStringList(earlierRows.mid(1)) << QString();
    QTest::newRow("a bad line, nothing read")
        << QByteArray(earlier + R"({"kind":"deliver post","outcome":"done","eventId":1e10})" "\n")
        << 10 << QStringList() << "line 5: \"event\"";
    QTest::newRow("a line beyond the bound")
        << QByteArray(earlier + QByteArray(TrafficExport::MaxLineBytes + 1, ' ') + "\n") << 10
        << QStringList() << "line 5: longer than";
    QTest::newRow("not JSON lines") << QByteArray("Time,Kind\r\n") << 10 << QStringList() << "line 1: ";
}

void tst_MonitorModel::readsExports()
{
    QFETCH(QByteArray, file);
    QFETCH(int, maxRows);
    QFETCH(QStringList, rows);
    QFETCH(QString, error);

    QTemporaryDir dir;
    QFile out(dir.filePath("traffic.jsonl"));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(file);
    out.close();
    TrafficBatch read;
    QString readError;
    QCOMPARE(TrafficExport::read(out.fileName(), maxRows, &read, &readError), error.isEmpty());
    QVERIFY2(readError.startsWith(error), qPrintable(readError));
    QStringList shown;
    for (const TrafficRow &row : read) {
        QStringList cells;
        for (int column = TrafficModel::Kind; column <= TrafficModel::Queued; ++column)
            cells.append(TrafficModel::cellText(row, column));
        shown.append(cells.join('|'));
    }
    QCOMPARE(shown, rows);
}

void tst_MonitorModel::exportReportsFailure()
{
    TrafficModel model(10);
    model.append(mixedTraffic());
    QTemporaryDir dir;
    QString error;
    QVERIFY(!TrafficExport::write(model, TrafficExport::Csv, dir.filePath("missing/traffic.csv"),
                                  &error));
    QVERIFY(!error.isEmpty());
#ifdef Q_OS_UNIX
    // A device would feed the reader for ever.
    TrafficBatch rows;
    QVERIFY(!TrafficExport::read(QStringLiteral("/dev/zero"), 10, &rows, &error));
    QCOMPARE(error, QString("not a regular file"));
#endif
}

QTEST_GUILESS_MAIN(tst_MonitorModel)
#include "tst_monitormodel.moc"

// An event's chain of causes as far as the kept rows reach, the first cause
// on top; its cause's row, shown or only kept.
void tst_MonitorModel::chainOfCauses()
{
    auto withIds = [](NotifyTrafficEvent event, qint64 id, qint64 cause) {
        event.id = id;
        event.cause = cause;
        return TrafficRow::fromEvent(event, {});
    };
    TrafficModel model(4);
    TrafficBatch batch;
    batch.push_back(withIds(trafficEvent(NotifyTrafficEvent::Subscribe, "Logger", 7), 1, 0));
    batch.push_back(withIds(trafficEvent(NotifyTrafficEvent::Push, QString(), 7), 6, 5));
    batch.push_back(withIds(trafficEvent(NotifyTrafficEvent::Send, "Vault", 2, 1234), 5, 0));
    batch.push_back(withIds(trafficEvent(NotifyTrafficEvent::DeliverPush, "Logger", 7), 7, 6));
    batch.push_back(withIds(trafficEvent(NotifyTrafficEvent::Post, "Logger", 3, 10, 20), 9, 8));
    model.append(batch);
    QCOMPARE(model.keptRows(), 4);

    QCOMPARE(TrafficChain::lines(model, model.row(2)),
             (QStringList{"#5 send Vault 2 1234 0 -> 0", "  #6 push 7 0 0 -> false",
                          "    #7 deliver push Logger 7 0 0 -> 0"}));
    QCOMPARE(TrafficChain::lines(model, model.row(0)),
             (QStringList{"#5 send Vault 2 1234 0 -> 0", "  #6 push 7 0 0 -> false"}));
    QCOMPARE(TrafficChain::lines(model, model.row(1)), QStringList{"#5 send Vault 2 1234 0 -> 0"});
    // Cause 8 never came.
    QCOMPARE(TrafficChain::lines(model, model.row(3)),
             (QStringList{"... #8, no longer kept", "  #9 post Logger 3 10 20 -> false"}));
    QCOMPARE(model.shownRowOfId(6), 0);
    QCOMPARE(model.shownRowOfId(1), -1);
    QVERIFY(!model.keptRowOfId(1));

    TrafficFilter sends;
    sends.kinds = TrafficFilter::OneKind;
    sends.kind = NotifyTrafficEvent::Send;
    model.setFilter(sends);
    QCOMPARE(model.shownRowOfId(6), -1);
    QVERIFY(model.keptRowOfId(6));
}
