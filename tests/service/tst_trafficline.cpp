#include <QtTest>

#include <QBuffer>

#include <limits>

#include "BoundedLine.h"
#include "TrafficJson.h"
#include "TrafficKind.h"
#include "TrafficLine.h"

Q_DECLARE_METATYPE(NotifyTrafficEvent)

namespace {

NotifyTrafficEvent makeEvent(NotifyTrafficEvent::Kind kind, NotifyTrafficEvent::Outcome outcome,
                             const QString &pluginName, int eventId, int param1, int param2, int result,
                             qint64 queuedUs = -1, const QString &reason = QString(), qint64 timeMs = 1000,
                             quint64 producerThread = 0)
{
    NotifyTrafficEvent e;
    e.kind = kind;
    e.outcome = outcome;
    e.pluginName = pluginName;
    e.eventId = eventId;
    e.param1 = param1;
    e.param2 = param2;
    e.result = result;
    e.queuedUs = queuedUs;
    e.reason = reason;
    e.timeMs = timeMs;
    e.producerThread = producerThread;
    return e;
}

NotifyTrafficEvent withIds(NotifyTrafficEvent event, qint64 id, qint64 cause)
{
    event.id = id;
    event.cause = cause;
    return event;
}

NotifyTrafficEvent withTimes(NotifyTrafficEvent event, qint64 timeUs, qint64 handlerUs)
{
    event.timeUs = timeUs;
    event.handlerUs = handlerUs;
    return event;
}

QString same(const NotifyTrafficEvent &a, const NotifyTrafficEvent &b)
{
    if (a.kind != b.kind || a.outcome != b.outcome || a.timeMs != b.timeMs || a.eventId != b.eventId
        || a.param1 != b.param1 || a.param2 != b.param2 || a.result != b.result || a.queuedUs != b.queuedUs
        || a.reason != b.reason || a.reason.isNull() != b.reason.isNull() || a.id != b.id
        || a.cause != b.cause || a.producerThread != b.producerThread || a.timeUs != b.timeUs
        || a.handlerUs != b.handlerUs)
        return QStringLiteral("fields differ");
    if (a.pluginName != b.pluginName || a.pluginName.isNull() != b.pluginName.isNull())
        return QStringLiteral("names differ");
    return QString();
}

const QString kValid = QStringLiteral("send done plugin=\"A\" event=1 p1=2 p2=3 result=0 time=5");

} // namespace

// The text form of a traffic event, and the one parser of it.
class tst_TrafficLine : public QObject
{
    Q_OBJECT

private slots:
    void format_data();
    void format();
    void roundTrip_data();
    void roundTrip();
    void quote_data();
    void quote();
    void rejects_data();
    void rejects();
    void jsonRoundTrip_data();
    void jsonRoundTrip();
    void jsonReadsTheEarlierExport_data();
    void jsonReadsTheEarlierExport();
    void jsonRejects_data();
    void jsonRejects();
    void boundedLineReadsAsReadLine_data();
    void boundedLineReadsAsReadLine();
};

void tst_TrafficLine::format_data()
{
    using E = NotifyTrafficEvent;
    QTest::addColumn<NotifyTrafficEvent>("event");
    QTest::addColumn<QString>("line");

    QTest::newRow("subscribe: no params")
            << makeEvent(E::Subscribe, E::Done, "A", 7, 0, 0, 1)
            << "subscribe done plugin=\"A\" event=7 result=1 time=1000";
    QTest::newRow("stop: no event")
            << makeEvent(E::Stop, E::Done, QString(), 0, 0, 0, 1) << "stop done result=1 time=1000";
    QTest::newRow("destroy: odd values still shown")
            << makeEvent(E::Destroy, E::Done, QString(), 0, 4, 0, 1) << "destroy done p1=4 p2=0 result=1 time=1000";
    QTest::newRow("unsubscribe: event 0 still shown")
            << makeEvent(E::UnSubscribe, E::Refused, QString(), 0, 0, 0, 0, -1, "null name")
            << "unsubscribe refused event=0 result=0 reason=\"null name\" time=1000";
    QTest::newRow("empty name is not a null one")
            << makeEvent(E::Post, E::Done, "", 1, 2, 3, 1) << "post done plugin=\"\" event=1 p1=2 p2=3 result=1 time=1000";
    QTest::newRow("delivery with its wait")
            << makeEvent(E::DeliverPush, E::Done, "B", -1, INT_MIN, INT_MAX, 7, 0)
            << "deliver-push done plugin=\"B\" event=-1 p1=-2147483648 p2=2147483647 result=7 queued_us=0 time=1000";
    QTest::newRow("threw")
            << makeEvent(E::DeliverBroadcast, E::Threw, "C", 1, 0, 0, -1, 12, "a \"quoted\"\nwhat()", -5)
            << "deliver-broadcast threw plugin=\"C\" event=1 p1=0 p2=0 result=-1 queued_us=12 "
               "reason=\"a \\\"quoted\\\"\\nwhat()\" time=-5";
    QTest::newRow("id and its cause, before the time")
            << withIds(makeEvent(E::DeliverPost, E::Done, "B", 2, 0, 0, 0, 5), 12, 11)
            << "deliver-post done plugin=\"B\" event=2 p1=0 p2=0 result=0 queued_us=5 id=12 cause=11 time=1000";
    QTest::newRow("cause 0: made outside any call")
            << withIds(makeEvent(E::Stop, E::Done, QString(), 0, 0, 0, 1), 3, 0)
            << "stop done result=1 id=3 cause=0 time=1000";
    QTest::newRow("loop")
            << withIds(makeEvent(E::Loop, E::Done, "A", 7, 0, 0, 65, -1, "A -> B -> A ... on event 7"), 90, 89)
            << "loop done plugin=\"A\" event=7 result=65 reason=\"A -> B -> A ... on event 7\" id=90 cause=89 "
               "time=1000";
    QTest::newRow("through a poster: its thread")
            << makeEvent(E::Broadcast, E::Done, QString(), 5, 0, 0, 1, -1, QString(), 1000, 140234)
            << "broadcast done event=5 p1=0 p2=0 result=1 thread=140234 time=1000";
    QTest::newRow("timed delivery: its clock and its call, after the time")
            << withTimes(withIds(makeEvent(E::DeliverPost, E::Done, "B", 2, 0, 0, 0, 5), 12, 11), 938546488, 0)
            << "deliver-post done plugin=\"B\" event=2 p1=0 p2=0 result=0 queued_us=5 id=12 cause=11 time=1000 "
               "time_us=938546488 handler_us=0";
    QTest::newRow("timed operation: no call")
            << withTimes(makeEvent(E::Post, E::Done, "B", 2, 0, 0, 1), 77, -1)
            << "post done plugin=\"B\" event=2 p1=0 p2=0 result=1 time=1000 time_us=77";
}

void tst_TrafficLine::format()
{
    QFETCH(NotifyTrafficEvent, event);
    QFETCH(QString, line);

    QCOMPARE(TrafficLine::format(event), line);
}

void tst_TrafficLine::roundTrip_data()
{
    using E = NotifyTrafficEvent;
    QTest::addColumn<NotifyTrafficEvent>("event");

    const qint64 longMin = std::numeric_limits<qint64>::min();
    const qint64 longMax = std::numeric_limits<qint64>::max();
    const E::Outcome outcomes[] = {E::Done, E::Refused, E::Threw};
    for (int kindValue = 0; kindValue < TrafficKind::count(); ++kindValue) {
        const E::Kind kind = E::Kind(kindValue);
        for (E::Outcome outcome : outcomes) {
            const QByteArray tag = TrafficLine::kindName(kind).toLatin1() + ' '
                                   + TrafficLine::outcomeName(outcome).toLatin1();
            QTest::newRow((tag + ", defaults").constData()) << makeEvent(kind, outcome, QString(), 0, 0, 0, 0, -1, QString(), 0);
            QTest::newRow((tag + ", extremes").constData())
                    << makeEvent(kind, outcome, QStringLiteral("x\\\"\n\u2028\U0001F642") + QChar(0xdfff), INT_MIN,
                             INT_MAX, -1, INT_MIN, longMax, QStringLiteral("r\t") + QChar(0), longMin,
                             quint64(longMax));
            QTest::newRow((tag + ", ids").constData())
                    << withIds(makeEvent(kind, outcome, "A", 1, 2, 3, 4), longMax, longMax - 1);
            QTest::newRow((tag + ", timed").constData())
                    << withTimes(makeEvent(kind, outcome, "A", 1, 2, 3, 4), longMax, longMax);
            QTest::newRow((tag + ", clock without a call").constData())
                    << withTimes(makeEvent(kind, outcome, "A", 1, 2, 3, 4), -3, -1);
        }
    }
}

void tst_TrafficLine::roundTrip()
{
    QFETCH(NotifyTrafficEvent, event);

    const QString line = TrafficLine::format(event);
    NotifyTrafficEvent parsed;
    QString error;
    QVERIFY2(TrafficLine::parse(line, &parsed, &error), qPrintable(error + QStringLiteral(": ") + line));
    QVERIFY2(same(parsed, event).isNull(), qPrintable(same(parsed, event) + QStringLiteral(": ") + line));
    QCOMPARE(TrafficLine::format(parsed), line);
    QCOMPARE(parsed.pluginName.isNull(), event.pluginName.isNull());
    QCOMPARE(parsed.pluginName, event.pluginName);
    QCOMPARE(parsed.reason, event.reason);
}

void tst_TrafficLine::quote_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("quoted");

    QTest::newRow("plain") << "Vault 9" << "\"Vault 9\"";
    QTest::newRow("short escapes") << "\"\\\n\r\t" << "\"\\\"\\\\\\n\\r\\t\"";
    QTest::newRow("controls") << QString(QChar(0)) + QChar(0x1b) + QChar(0x7f) + QChar(0x85)
                              << "\"\\u0000\\u001B\\u007F\\u0085\"";
    QTest::newRow("separators and bidi") << QString(QChar(0x2028)) + QChar(0x2029) + QChar(0x202e)
                                         << "\"\\u2028\\u2029\\u202E\"";
    QTest::newRow("lone surrogates") << QString(QChar(0xd83d)) + "x" + QChar(0xde42)
                                     << "\"\\uD83Dx\\uDE42\"";
    QTest::newRow("a pair stands") << QStringLiteral("\U0001F642") << QStringLiteral("\"\U0001F642\"");
    QTest::newRow("a format pair is escaped") << QString::fromUcs4(U"\U000E0041")
                                              << "\"\\uDB40\\uDC41\"";
    QTest::newRow("noncharacter") << QString(QChar(0xfffe)) << "\"\\uFFFE\"";
    QTest::newRow("letters stand") << QStringLiteral("Größe 插件") << QStringLiteral("\"Größe 插件\"");
}

void tst_TrafficLine::quote()
{
    QFETCH(QString, text);
    QFETCH(QString, quoted);

    QCOMPARE(TrafficLine::quote(text), quoted);
}

// Only what format writes is read; a rejected line leaves the event alone.
void tst_TrafficLine::rejects_data()
{
    QTest::addColumn<QString>("line");

    QTest::newRow("empty") << "";
    QTest::newRow("unknown kind") << "sent done plugin=\"A\" event=1 p1=2 p2=3 result=0 time=5";
    QTest::newRow("unknown outcome") << "send ok plugin=\"A\" event=1 p1=2 p2=3 result=0 time=5";
    QTest::newRow("no outcome") << "send";
    QTest::newRow("two blanks") << "send done  plugin=\"A\" event=1 p1=2 p2=3 result=0 time=5";
    QTest::newRow("trailing blank") << kValid + " ";
    QTest::newRow("trailing newline") << kValid + "\n";
    QTest::newRow("time_us before the time") << "send done plugin=\"A\" event=1 p1=2 p2=3 result=0 time_us=4 time=5";
    QTest::newRow("handler_us before time_us") << kValid + " handler_us=1 time_us=4";
    QTest::newRow("time_us 0 is never written") << kValid + " time_us=0";
    QTest::newRow("unknown field") << "send done plugin=\"A\" event=1 p1=2 p2=3 result=0 extra=1 time=5";
    QTest::newRow("out of order") << "send done event=1 plugin=\"A\" p1=2 p2=3 result=0 time=5";
    QTest::newRow("repeated") << "send done plugin=\"A\" plugin=\"B\" event=1 p1=2 p2=3 result=0 time=5";
    QTest::newRow("no result") << "send done plugin=\"A\" event=1 p1=2 p2=3 time=5";
    QTest::newRow("no time") << "send done plugin=\"A\" event=1 p1=2 p2=3 result=0";
    QTest::newRow("kind's field left out") << "send done plugin=\"A\" p1=2 p2=3 result=0 time=5";
    QTest::newRow("p1 without p2") << "send done plugin=\"A\" event=1 p1=2 result=0 time=5";
    QTest::newRow("leading zero") << "send done plugin=\"A\" event=01 p1=2 p2=3 result=0 time=5";
    QTest::newRow("minus zero") << "send done plugin=\"A\" event=-0 p1=2 p2=3 result=0 time=5";
    QTest::newRow("plus sign") << "send done plugin=\"A\" event=+1 p1=2 p2=3 result=0 time=5";
    QTest::newRow("int overflow") << "send done plugin=\"A\" event=2147483648 p1=2 p2=3 result=0 time=5";
    QTest::newRow("int underflow") << "send done plugin=\"A\" event=-2147483649 p1=2 p2=3 result=0 time=5";
    QTest::newRow("time overflow") << "stop done result=1 time=9223372036854775808";
    QTest::newRow("non-ASCII digit") << QStringLiteral("stop done result=١ time=5");
    QTest::newRow("unquoted name") << "send done plugin=A event=1 p1=2 p2=3 result=0 time=5";
    QTest::newRow("unterminated") << "send done plugin=\"A event=1 p1=2 p2=3 result=0 time=5";
    QTest::newRow("raw newline in name") << "send done plugin=\"A\nB\" event=1 p1=2 p2=3 result=0 time=5";
    QTest::newRow("raw bidi override") << QStringLiteral("send done plugin=\"A\u202eB\" event=1 p1=2 p2=3 result=0 time=5");
    QTest::newRow("unknown escape") << "send done plugin=\"A\\x41\" event=1 p1=2 p2=3 result=0 time=5";
    QTest::newRow("short \\u") << "send done plugin=\"\\u41\" event=1 p1=2 p2=3 result=0 time=5";
    QTest::newRow("lower-case hex") << "send done plugin=\"\\u001b\" event=1 p1=2 p2=3 result=0 time=5";
    QTest::newRow("needless escape") << "send done plugin=\"\\u0041\" event=1 p1=2 p2=3 result=0 time=5";
    QTest::newRow("empty reason") << "stop done result=1 reason=\"\" time=5";
    QTest::newRow("id without its cause") << "stop done result=1 id=4 time=5";
    QTest::newRow("cause without its id") << "stop done result=1 cause=4 time=5";
    QTest::newRow("ids after the time") << "stop done result=1 time=5 id=4 cause=3";
    QTest::newRow("cause before id") << "stop done result=1 cause=3 id=4 time=5";
    QTest::newRow("negative id") << "stop done result=1 id=-4 cause=3 time=5";
    QTest::newRow("thread 0") << "post done event=1 p1=2 p2=3 result=1 thread=0 time=5";
    QTest::newRow("thread after time") << "post done event=1 p1=2 p2=3 result=1 time=5 thread=7";
    QTest::newRow("negative thread") << "post done event=1 p1=2 p2=3 result=1 thread=-7 time=5";
}

void tst_TrafficLine::rejects()
{
    QFETCH(QString, line);

    NotifyTrafficEvent untouched;
    untouched.eventId = 99;
    NotifyTrafficEvent parsed = untouched;
    QString error;
    QVERIFY(!TrafficLine::parse(line, &parsed, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(parsed.eventId, 99);

    // The line it spoils is read.
    QVERIFY(TrafficLine::parse(kValid, &parsed, &error));
    QCOMPARE(parsed.pluginName, QStringLiteral("A"));
}

void tst_TrafficLine::jsonRoundTrip_data()
{
    using E = NotifyTrafficEvent;
    QTest::addColumn<NotifyTrafficEvent>("event");
    QTest::addColumn<QString>("source");

    // The largest integers a JSON number carries exactly.
    const qint64 exact = qint64(1) << 53;
    for (int kind = 0; kind < TrafficKind::count(); ++kind) {
        // A slow call always has the time it ran.
        const auto shaped = [kind](NotifyTrafficEvent event) {
            if (kind == E::Slow)
                event.elapsedMs = 5;
            return event;
        };
        for (int outcome = E::Done; outcome <= E::Threw; ++outcome) {
            const QByteArray tag = TrafficLine::kindName(E::Kind(kind)).toLatin1() + ' '
                                   + TrafficLine::outcomeName(E::Outcome(outcome)).toLatin1();
            QTest::newRow((tag + ", defaults").constData())
                << shaped(makeEvent(E::Kind(kind), E::Outcome(outcome), QString(), 0, 0, 0, 0, -1, QString(), 0))
                << QString();
            QTest::newRow((tag + ", extremes").constData())
                << shaped(makeEvent(E::Kind(kind), E::Outcome(outcome), QStringLiteral("x\\\"\n\u2028\U0001F642"),
                                    INT_MIN, INT_MAX, -1, INT_MIN, exact, QStringLiteral("r\t") + QChar(0), -exact,
                                    quint64(exact)))
                << QStringLiteral("send \"a b\" 1 0 0");
            QTest::newRow((tag + ", ids").constData())
                << shaped(withIds(makeEvent(E::Kind(kind), E::Outcome(outcome), "A", 1, 2, 3, 4), exact, exact - 1))
                << QString();
            QTest::newRow((tag + ", timed").constData())
                << shaped(withTimes(makeEvent(E::Kind(kind), E::Outcome(outcome), "A", 1, 2, 3, 4), exact, 0))
                << QStringLiteral("post A 1 2 3");
        }
    }
}

// notify-host --json's shape, read back by the one reader.
void tst_TrafficLine::jsonRoundTrip()
{
    QFETCH(NotifyTrafficEvent, event);
    QFETCH(QString, source);

    const QString line = TrafficJson::format(event, source);
    NotifyTrafficEvent parsed;
    QString parsedSource;
    QString error;
    QVERIFY2(TrafficJson::parse(line.toUtf8(), &parsed, &parsedSource, &error),
             qPrintable(error + QStringLiteral(": ") + line));
    QVERIFY2(same(parsed, event).isNull(), qPrintable(same(parsed, event) + QStringLiteral(": ") + line));
    QCOMPARE(parsedSource, source);
    QCOMPARE(TrafficJson::format(parsed, parsedSource), line);
}

void tst_TrafficLine::jsonReadsTheEarlierExport_data()
{
    using E = NotifyTrafficEvent;
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<NotifyTrafficEvent>("event");
    QTest::addColumn<QString>("source");

    QTest::newRow("subscribe")
        << QByteArray(R"({"kind":"subscribe","eventId":7,"outcome":"done","plugin":"Logger","result":1,)"
                      R"("source":"init","time":"2023-11-14T23:13:20.000","timeMs":1700000000000})")
        << makeEvent(E::Subscribe, E::Done, "Logger", 7, 0, 0, 1, -1, QString(), 1700000000000)
        << "init";
    QTest::newRow("refused delivery, kind spelt with a space")
        << QByteArray(R"({"kind":"deliver post","eventId":3,"param1":10,"param2":20,"outcome":"refused",)"
                      R"("plugin":"","queuedUs":1500,"reason":"no receiver","result":-1,)"
                      R"("source":"delivery","time":"2023-11-14T23:13:20.000","timeMs":1700000000000})")
        << makeEvent(E::DeliverPost, E::Refused, "", 3, 10, 20, -1, 1500, "no receiver", 1700000000000)
        << "delivery";
    QTest::newRow("no name")
        << QByteArray(R"({"kind":"push","eventId":7,"param1":1,"param2":2,"outcome":"done","plugin":null,)"
                      R"("result":1,"source":"","time":"x","timeMs":5})")
        << makeEvent(E::Push, E::Done, QString(), 7, 1, 2, 1, -1, QString(), 5) << "";
    QTest::newRow("notify-host --json")
        << QByteArray(R"({"type":"traffic","kind":"deliver-broadcast","outcome":"threw","plugin":"V",)"
                      R"("event":5,"p1":1,"p2":2,"result":-1,"queued_us":57,"reason":"boom","time":9})")
        << makeEvent(E::DeliverBroadcast, E::Threw, "V", 5, 1, 2, -1, 57, "boom", 9) << QString();
    QTest::newRow("notify-host --json with ids")
        << QByteArray(R"({"type":"traffic","kind":"deliver-post","outcome":"done","plugin":"V",)"
                      R"("event":5,"p1":1,"p2":2,"result":0,"queued_us":57,"reason":null,"id":8,)"
                      R"("cause":7,"time":9})")
        << withIds(makeEvent(E::DeliverPost, E::Done, "V", 5, 1, 2, 0, 57, QString(), 9), 8, 7)
        << QString();
}

// Files the monitor saved before the one shape still open.
void tst_TrafficLine::jsonReadsTheEarlierExport()
{
    QFETCH(QByteArray, line);
    QFETCH(NotifyTrafficEvent, event);
    QFETCH(QString, source);

    NotifyTrafficEvent parsed;
    QString parsedSource;
    QString error;
    QVERIFY2(TrafficJson::parse(line, &parsed, &parsedSource, &error), qPrintable(error));
    QVERIFY2(same(parsed, event).isNull(), qPrintable(same(parsed, event)));
    QCOMPARE(parsedSource, source);
}

void tst_TrafficLine::jsonRejects_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("error");

    const QByteArray valid = R"("kind":"send","outcome":"done")";
    QTest::newRow("not JSON") << QByteArray("send done result=0 time=5") << "";
    QTest::newRow("not an object") << QByteArray("[1]") << "not a JSON object";
    QTest::newRow("another type") << QByteArray(R"({"type":"output","text":"x"})") << "not a traffic event";
    QTest::newRow("unknown kind") << QByteArray(R"({"kind":"sned","outcome":"done"})") << "\"kind\"";
    QTest::newRow("no kind") << QByteArray(R"({"outcome":"done"})") << "\"kind\"";
    QTest::newRow("unknown outcome") << QByteArray(R"({"kind":"send","outcome":"ok"})") << "\"outcome\"";
    QTest::newRow("event beyond 32 bits") << "{" + valid + R"(,"event":2147483648})" << "\"event\"";
    QTest::newRow("event a fraction") << "{" + valid + R"(,"event":1.5})" << "\"event\"";
    QTest::newRow("event a string") << "{" + valid + R"(,"eventId":"7"})" << "\"event\"";
    QTest::newRow("negative wait") << "{" + valid + R"(,"queued_us":-5})" << "\"queued_us\"";
    QTest::newRow("negative thread") << "{" + valid + R"(,"thread":-1})" << "\"thread\"";
    QTest::newRow("name a number") << "{" + valid + R"(,"plugin":7})" << "\"plugin\"";
    QTest::newRow("negative id") << "{" + valid + R"(,"id":-1})" << "\"id\"";
    QTest::newRow("cause a string") << "{" + valid + R"(,"cause":"3"})" << "\"cause\"";
    QTest::newRow("time beyond a double's integers") << "{" + valid + R"(,"time":1e300})" << "\"timeMs\"";
}

void tst_TrafficLine::jsonRejects()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, error);

    NotifyTrafficEvent parsed = makeEvent(NotifyTrafficEvent::Stop, NotifyTrafficEvent::Done, "kept", 1, 2, 3, 4);
    QString parsedError;
    QVERIFY(!TrafficJson::parse(line, &parsed, nullptr, &parsedError));
    QVERIFY2(parsedError.contains(error), qPrintable(parsedError));
    QVERIFY(!parsedError.isEmpty());
    QCOMPARE(parsed.pluginName, QString("kept"));
}

// Lines of every size about the first chunk and its doublings come back as
// Qt's readLine(max) gives them, a line longer than the bound cut at it.
void tst_TrafficLine::boundedLineReadsAsReadLine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("maxBytes");

    QTest::newRow("empty") << QByteArray() << qint64(100);
    QTest::newRow("a lone line feed") << QByteArray("\n\n") << qint64(100);
    QTest::newRow("no line feed at the end") << QByteArray("abc") << qint64(100);
    for (int size : {4095, 4096, 4097, 8191, 8192, 12289, 100000}) {
        QTest::newRow(qPrintable(QStringLiteral("%1 bytes").arg(size)))
            << QByteArray(size, 'x') + "\nnext\n" << qint64(1 << 20);
    }
    QTest::newRow("cut at the bound") << QByteArray(10000, 'y') + "\n" << qint64(5000);
    QTest::newRow("the bound in the first chunk") << QByteArray("abcdef\n") << qint64(3);
}

void tst_TrafficLine::boundedLineReadsAsReadLine()
{
    QFETCH(QByteArray, text);
    QFETCH(qint64, maxBytes);

    QBuffer ours(&text);
    QBuffer qts(&text);
    QVERIFY(ours.open(QIODevice::ReadOnly) && qts.open(QIODevice::ReadOnly));
    for (int line = 0; line < 4; ++line) {
        const QByteArray expected = qts.readLine(maxBytes);
        QCOMPARE(BoundedLine::read(ours, maxBytes), expected);
        QCOMPARE(ours.pos(), qts.pos());
    }
}

QTEST_APPLESS_MAIN(tst_TrafficLine)
#include "tst_trafficline.moc"
