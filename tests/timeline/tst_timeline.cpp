#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include "TimedEvent.h"
#include "TimelineCapture.h"
#include "TimelineTrace.h"
#include "TraceEventCheck.h"
#include "TrafficJson.h"
#include "TrafficLine.h"

namespace {

using E = NotifyTrafficEvent;

// A small run with every kind of picture in it: a post delivered, a send
// made inside that delivery, a broadcast to two, a push from a poster
// thread, a loop and a watchdog warning on the delivery.
QList<E> run()
{
    const QString logger = QStringLiteral("Logger");
    const QString vault = QStringLiteral("Vault");
    QList<E> events;
    events << timedEvent(E::Post, 1, 0, logger, 1000);
    E poster = timedEvent(E::Push, 8, 0, QString(), 1500);
    poster.producerThread = 77;
    events << poster;
    E loop = timedEvent(E::Loop, 10, 2, logger, 1999);
    loop.reason = QStringLiteral("Logger -> Logger on event 3");
    loop.result = 65;
    events << loop;
    events << timedEvent(E::Send, 3, 2, vault, 2010, 10);
    events << timedEvent(E::Broadcast, 4, 2, QString(), 2030);
    E slow = timedEvent(E::Slow, 11, 2, logger, 2060);
    slow.delivery = E::DeliverPost;
    slow.elapsedMs = 0;
    events << slow;
    E delivery = timedEvent(E::DeliverPost, 2, 1, logger, 2000, 50);
    delivery.queuedUs = 1000;
    events << delivery;
    events << timedEvent(E::DeliverBroadcast, 6, 4, logger, 3000, 5);
    events << timedEvent(E::DeliverBroadcast, 7, 4, vault, 3006, 2);
    events << timedEvent(E::DeliverPush, 9, 8, vault, 4000, 1);
    return events;
}

QByteArray document(const QList<E> &events, int bound = TimelineTrace::DefaultBound)
{
    TimelineTrace trace(bound);
    trace.setApplication(QStringLiteral("app"));
    for (const E &event : events)
        trace.add(event);
    return trace.document();
}

QHash<int, QString> laneNames(const QList<QJsonObject> &events)
{
    QHash<int, QString> names;
    for (const QJsonObject &event : events) {
        if (event.value(QLatin1String("name")) == QLatin1String("thread_name"))
            names.insert(event.value(QLatin1String("tid")).toInt(),
                         event.value(QLatin1String("args")).toObject().value(QLatin1String("name")).toString());
    }
    return names;
}

QList<QJsonObject> ofPhase(const QList<QJsonObject> &events, const char *phase)
{
    QList<QJsonObject> found;
    for (const QJsonObject &event : events) {
        if (event.value(QLatin1String("ph")) == QLatin1String(phase))
            found.append(event);
    }
    return found;
}

QJsonObject otherData(const QByteArray &document)
{
    return QJsonDocument::fromJson(document).object().value(QLatin1String("otherData")).toObject();
}

} // namespace

// The traffic as a document of Chrome's Trace Event Format, checked by a
// strict reading of the format and by what each part of the picture says.
class tst_Timeline : public QObject
{
    Q_OBJECT

private slots:
    void drawsEveryPart();
    void boundKeepsTheLatest();
    void hostileNamesStayValid();
    void readsCaptures_data();
    void readsCaptures();
};

void tst_Timeline::drawsEveryPart()
{
    const QByteArray text = document(run());
    QCOMPARE(TraceEventCheck::problems(text), QStringList());
    const QList<QJsonObject> events = TraceEventCheck::events(text);

    const QHash<int, QString> names = laneNames(events);
    QStringList lanes = names.values();
    lanes.sort();
    QCOMPARE(lanes, (QStringList{"Logger", "Vault", "host operations", "poster thread 77"}));
    QCOMPARE(ofPhase(events, "M").first().value(QLatin1String("args")).toObject().value(QLatin1String("name")).toString(),
             QStringLiteral("app"));

    // A slice per send and delivery on its receiver's lane, as long as its
    // call; a 1 µs one per operation on its caller's.
    QHash<qint64, QJsonObject> slices;
    for (const QJsonObject &slice : ofPhase(events, "X"))
        slices.insert(qint64(slice.value(QLatin1String("args")).toObject().value(QLatin1String("id")).toDouble()), slice);
    QCOMPARE(slices.size(), 8);
    const auto laneOf = [&](qint64 id) { return names.value(slices.value(id).value(QLatin1String("tid")).toInt()); };
    QCOMPARE(laneOf(1), QStringLiteral("host operations"));
    QCOMPARE(laneOf(8), QStringLiteral("poster thread 77"));
    QCOMPARE(laneOf(2), QStringLiteral("Logger"));
    QCOMPARE(laneOf(3), QStringLiteral("Vault"));
    QCOMPARE(slices.value(2).value(QLatin1String("dur")).toInt(), 50);
    QCOMPARE(slices.value(1).value(QLatin1String("dur")).toInt(), 1);
    // Counted from the first event: the post at 1000 µs.
    QCOMPARE(slices.value(2).value(QLatin1String("ts")).toInt(), 1000);
    QCOMPARE(slices.value(3).value(QLatin1String("ts")).toInt(), 1010);
    const QJsonObject args = slices.value(2).value(QLatin1String("args")).toObject();
    QCOMPARE(args.value(QLatin1String("queued_us")).toInt(), 1000);
    QCOMPARE(args.value(QLatin1String("cause")).toInt(), 1);
    QCOMPARE(args.value(QLatin1String("warnings")).toArray().size(), 2);

    // Each cause one flow: its start on the cause's lane, its end on the
    // effect's, under the cause's id.
    QStringList flows;
    QHash<int, QList<QJsonObject>> startsOf;
    for (const QJsonObject &start : ofPhase(events, "s"))
        startsOf[start.value(QLatin1String("id")).toInt()].append(start);
    for (const QJsonObject &end : ofPhase(events, "f")) {
        const int id = end.value(QLatin1String("id")).toInt();
        QVERIFY(!startsOf.value(id).isEmpty());
        const QJsonObject start = startsOf[id].takeFirst();
        flows.append(QStringLiteral("%1: %2 -> %3")
                         .arg(id)
                         .arg(names.value(start.value(QLatin1String("tid")).toInt()),
                              names.value(end.value(QLatin1String("tid")).toInt())));
    }
    flows.sort();
    QCOMPARE(flows, (QStringList{"1: host operations -> Logger", "2: Logger -> Vault",
                                 "2: Logger -> host operations", "4: host operations -> Logger",
                                 "4: host operations -> Vault", "8: poster thread 77 -> Vault"}));

    // Warnings and loops as instants inside their call.
    const QList<QJsonObject> instants = ofPhase(events, "i");
    QCOMPARE(instants.size(), 2);
    for (const QJsonObject &instant : instants)
        QCOMPARE(names.value(instant.value(QLatin1String("tid")).toInt()), QStringLiteral("Logger"));

    // What waits: the post until its delivery, the broadcast until its first.
    QStringList depths;
    for (const QJsonObject &counter : ofPhase(events, "C")) {
        const QJsonObject values = counter.value(QLatin1String("args")).toObject();
        depths.append(QStringLiteral("%1 %2 %3")
                          .arg(values.value(QLatin1String("post")).toInt())
                          .arg(values.value(QLatin1String("broadcast")).toInt())
                          .arg(values.value(QLatin1String("push")).toInt()));
    }
    QCOMPARE(depths, (QStringList{"1 0 0", "1 0 1", "0 0 1", "0 1 1", "0 0 1", "0 0 0"}));
    QCOMPARE(otherData(text).value(QLatin1String("left_out")).toInt(), 0);
}

void tst_Timeline::boundKeepsTheLatest()
{
    const QByteArray text = document(run(), 4);
    QCOMPARE(TraceEventCheck::problems(text), QStringList());
    const QJsonObject other = otherData(text);
    QCOMPARE(other.value(QLatin1String("left_out")).toInt(), run().size() - 4);
    QCOMPARE(other.value(QLatin1String("bound")).toInt(), 4);
    // The last four: the delivery and the three after it.
    const QList<QJsonObject> slices = ofPhase(TraceEventCheck::events(text), "X");
    QCOMPARE(slices.size(), 4);
    // Their causes but the broadcast (left out) are drawn no more.
    QCOMPARE(ofPhase(TraceEventCheck::events(text), "f").size(), 0);
    QCOMPARE(other.value(QLatin1String("causes_not_drawn")).toInt(), 4);
}

void tst_Timeline::hostileNamesStayValid()
{
    QList<E> events = run();
    const QString hostile = QStringLiteral("\"q\\\n\t") + QChar(0) + QChar(0xd800) + QStringLiteral("\U0001F642%1");
    for (E &event : events) {
        if (!event.pluginName.isNull())
            event.pluginName = hostile;
    }
    const QByteArray text = document(events);
    QCOMPARE(TraceEventCheck::problems(text), QStringList());
    QVERIFY(!text.contains('\t'));
    // The unpaired surrogate as its escape: the same name reads back.
    QVERIFY(laneNames(TraceEventCheck::events(text)).values().contains(hostile));
}

void tst_Timeline::readsCaptures_data()
{
    QTest::addColumn<QByteArray>("capture");
    QTest::addColumn<int>("slices");
    QTest::addColumn<QString>("application");
    QTest::addColumn<bool>("recording");
    QTest::addColumn<int>("lost");
    QTest::addColumn<int>("unreadable");

    QByteArray traffic;
    QByteArray lines;
    for (const E &event : run()) {
        traffic += TrafficJson::format(event).toUtf8() + '\n';
        lines += TrafficLine::format(event).toUtf8() + '\n';
    }
    QTest::newRow("--attach --json")
        << QByteArray(R"({"type":"hello","application":"Editor","pid":5})" "\n") + traffic
               + R"({"type":"dropped","count":12})" "\n" R"({"type":"bye"})" "\n"
        << 8 << "Editor" << false << 12 << 0;
    QTest::newRow("monitor export")
        << QByteArray(R"({"type":"export","format":1,"dropped":0})" "\n"
                      R"({"type":"command","command":"post Logger 3 0 0","result":"true","time":5})" "\n")
               + traffic
        << 8 << "capture" << false << 0 << 0;
    QTest::newRow("--record: deliveries only")
        << QByteArray(R"({"type":"recording","format":1,"qt":"6","plugins":[]})" "\n")
               + TrafficJson::format(run().at(6)).toUtf8() + "\n" R"({"type":"end","commands":0,"deliveries":1})" "\n"
        << 1 << "capture" << true << 0 << 0;
    QTest::newRow("--monitor lines, comments and junk")
        << QByteArray("# attached\n") + lines + "not traffic\n" << 8 << "capture" << false << 0 << 1;
}

void tst_Timeline::readsCaptures()
{
    QFETCH(QByteArray, capture);
    QFETCH(int, slices);
    QFETCH(QString, application);
    QFETCH(bool, recording);
    QFETCH(int, lost);
    QFETCH(int, unreadable);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("capture")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(capture);
    file.close();

    TimelineTrace trace;
    TimelineCapture reader;
    QString error;
    QVERIFY2(reader.read(file.fileName(), &trace, &error), qPrintable(error));
    QCOMPARE(reader.unreadableLines(), unreadable);
    const QByteArray text = trace.document();
    QCOMPARE(TraceEventCheck::problems(text), QStringList());
    QCOMPARE(ofPhase(TraceEventCheck::events(text), "X").size(), slices);
    const QJsonObject other = otherData(text);
    QCOMPARE(other.value(QLatin1String("application")).toString(), application);
    QCOMPARE(other.value(QLatin1String("note")).toString().contains(QLatin1String("not drawn")), recording);
    QCOMPARE(other.value(QLatin1String("lost_by_source")).toInt(), lost);

    // Only a regular file is read.
    QVERIFY(!reader.read(dir.path(), &trace, &error));
}

QTEST_GUILESS_MAIN(tst_Timeline)
#include "tst_timeline.moc"
