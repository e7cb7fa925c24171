#include <QThread>
#include <QtTest>

#include <limits>
#include <memory>
#include <stdexcept>

#include "CountingContainer.h"
#include "NotifyUIService.h"
#include "ServiceFixture.h"
#include "Startup.h"
#include "TestReceiver.h"
#include "TraceCapture.h"

namespace {

QString sendLine(const char *message)
{
    return Trace::service(QStringLiteral("SendNotify"), QLatin1String(message));
}

QString lookupLine(const char *message)
{
    return Trace::service(QStringLiteral("getNotifyPlugin"), QLatin1String(message));
}

} // namespace

class tst_SendDelivery : public ServiceFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void outcomes_data();
    void outcomes();
    void parametersPassUnchanged_data();
    void parametersPassUnchanged();
    void asksTheContainerOnEveryCall();
    void ignoresSubscriptions();
    void exceptionsPassToTheCaller_data();
    void exceptionsPassToTheCaller();
    void deliversInTheCallingThread();

private:
    void createCountedService();

    TestReceiver *m_receiver = nullptr;
};

void tst_SendDelivery::init()
{
    initService();
    m_receiver = addReceiver(QStringLiteral("Receiver"));
    // Only its own record of deliveries: these tests read no other.
    m_receiver->onNotify = nullptr;
    addPlain(QStringLiteral("Plain"));
    // The container still knows the name, but its object is gone.
    auto gone = std::make_unique<TestReceiver>();
    QVERIFY(m_container->AddPlugin(QStringLiteral("Gone"), gone.get()));
    gone.reset();
    m_container->resetCounts();
}

void tst_SendDelivery::cleanup()
{
    m_receiver = nullptr;
    cleanupService();
}

// The container's counts start with the new service.
void tst_SendDelivery::createCountedService()
{
    createService();
    m_container->resetCounts();
}

void tst_SendDelivery::outcomes_data()
{
    QTest::addColumn<bool>("withContainer");
    QTest::addColumn<QString>("receiverName"); // where the TestReceiver is registered
    QTest::addColumn<int>("receiverResult");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("traced");

    const QString receiver = QStringLiteral("Receiver");
    const QStringList refused = Trace::sendRefused();
    const QStringList noObject = {sendLine("called"), lookupLine("called"),
                                  lookupLine("IBase plugin is null "),
                                  sendLine("Plugin Name doesn't exist")};
    // Each case traced, and untraced: with the trace off a send goes a path
    // of its own, which must give the same results through the same calls.
    const auto row = [](const char *tag, bool withContainer, const QString &receiverName,
                        int receiverResult, const QString &name, int expected,
                        const QStringList &lines, const QStringList &calls) {
        for (const bool traced : {true, false}) {
            QTest::addRow("%s, %s", tag, traced ? "traced" : "untraced")
                << withContainer << receiverName << receiverResult << name << expected << lines
                << calls << traced;
        }
    };
    auto lookedUp = [](const QString &name) {
        return QStringList{QStringLiteral("IsPluginExist:") + name,
                           QStringLiteral("GetPluginObject:") + name + QStringLiteral(":0")};
    };

    row("null name", true, receiver, 0, QString(), -1,
        QStringList{sendLine("called"),
                    sendLine("SendNotify Error because plugin name is null")},
        QStringList());
    row("no container", false, receiver, 0, receiver, -1,
        QStringList{sendLine("called"), lookupLine("called"),
                    lookupLine("getNotifyPlugin error "),
                    sendLine("Plugin Name doesn't exist")},
        QStringList());
    row("name denied", true, receiver, 0, QStringLiteral("Unknown"), -1,
        refused, QStringList{QStringLiteral("IsPluginExist:Unknown")});
    row("empty name denied", true, receiver, 0, QStringLiteral(""), -1, refused,
        QStringList{QStringLiteral("IsPluginExist:")});
    row("object deleted", true, receiver, 0, QStringLiteral("Gone"), -1,
        noObject, lookedUp(QStringLiteral("Gone")));
    row("object without INotify", true, receiver, 0, QStringLiteral("Plain"),
        -1, refused, lookedUp(QStringLiteral("Plain")));
    row("receiver returns 0", true, receiver, 0, receiver, 0,
        Trace::sendDelivered(0), lookedUp(receiver));
    row("receiver returns 7", true, receiver, 7, receiver, 7,
        Trace::sendDelivered(7), lookedUp(receiver));
    row("receiver returns -1", true, receiver, -1, receiver, -1,
        Trace::sendDelivered(-1), lookedUp(receiver));
    row("empty name receives", true, QStringLiteral(""), 0, QStringLiteral(""),
        0, Trace::sendDelivered(0), lookedUp(QString()));
}

void tst_SendDelivery::outcomes()
{
    QFETCH(bool, withContainer);
    QFETCH(QString, receiverName);
    QFETCH(int, receiverResult);
    QFETCH(QString, name);
    QFETCH(int, expected);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, calls);
    QFETCH(bool, traced);

    if (receiverName != QLatin1String("Receiver")) {
        QVERIFY(m_container->RemovePlugin(QStringLiteral("Receiver")));
        QVERIFY(m_container->AddPlugin(receiverName, m_receiver));
    }
    if (!withContainer) {
        CNotifyUIService::DestroyInstance();
        Startup::SetPluginContainer(nullptr);
        createCountedService();
    }
    m_receiver->result = receiverResult;

    if (!traced)
        QLoggingCategory::setFilterRules(QStringLiteral("notify.trace.debug=false"));
    const int result = m_service->SendNotify(name, 4, 5, 6);
    QLoggingCategory::setFilterRules(QString());
    QCOMPARE(result, expected);
    QCOMPARE(serviceLines(), traced ? lines : QStringList());
    QCOMPARE(m_container->calls, calls);

    const bool delivered = lines.endsWith(sendLine("SendNotify Success"))
                           || lines.endsWith(sendLine("SendNotify Error"));
    QCOMPARE(m_receiver->deliveries.size(), delivered ? 1 : 0);
    if (delivered)
        QVERIFY(m_receiver->deliveries.first() == (Delivery{4, 5, 6, nullptr}));
}

void tst_SendDelivery::parametersPassUnchanged_data()
{
    QTest::addColumn<int>("eventId");
    QTest::addColumn<int>("param1");
    QTest::addColumn<int>("param2");

    const int min = std::numeric_limits<int>::min();
    const int max = std::numeric_limits<int>::max();
    QTest::newRow("zeros") << 0 << 0 << 0;
    QTest::newRow("distinct") << 1 << 2 << 3;
    QTest::newRow("negatives") << -1 << -2 << -3;
    QTest::newRow("min max min") << min << max << min;
    QTest::newRow("max min max") << max << min << max;
    QTest::newRow("mixed") << 0 << min << -1;
}

void tst_SendDelivery::parametersPassUnchanged()
{
    QFETCH(int, eventId);
    QFETCH(int, param1);
    QFETCH(int, param2);

    QCOMPARE(m_service->SendNotify(QStringLiteral("Receiver"), eventId, param1, param2), 0);
    QCOMPARE(m_receiver->deliveries.size(), 1);
    const Delivery &got = m_receiver->deliveries.first();
    QCOMPARE(got.eventId, eventId);
    QCOMPARE(got.param1, param1);
    QCOMPARE(got.param2, param2);
}

// Nothing is cached: a plugin that comes or goes between calls is seen at the
// next call.
void tst_SendDelivery::asksTheContainerOnEveryCall()
{
    const QString name = QStringLiteral("Receiver");
    const QStringList lookup = {QStringLiteral("IsPluginExist:Receiver"),
                                QStringLiteral("GetPluginObject:Receiver:0")};

    QCOMPARE(m_service->SendNotify(name, 1, 0, 0), 0);
    QCOMPARE(m_service->SendNotify(name, 2, 0, 0), 0);
    QCOMPARE(m_container->calls, lookup + lookup);
    QCOMPARE(m_receiver->deliveries.size(), 2);

    QVERIFY(m_container->RemovePlugin(name));
    m_container->resetCounts();
    m_trace->clear();
    QCOMPARE(m_service->SendNotify(name, 3, 0, 0), -1);
    QCOMPARE(serviceLines().last(), sendLine("Plugin Name doesn't exist"));
    QCOMPARE(m_container->calls, QStringList{QStringLiteral("IsPluginExist:Receiver")});
    QCOMPARE(m_receiver->deliveries.size(), 2);

    TestReceiver late(9);
    QVERIFY(m_container->AddPlugin(QStringLiteral("Late"), &late));
    QCOMPARE(m_service->SendNotify(QStringLiteral("Late"), 4, 0, 0), 9);
    QCOMPARE(late.deliveries.size(), 1);
}

// Delivery by name does not depend on what the receiver subscribed to.
void tst_SendDelivery::ignoresSubscriptions()
{
    const QString name = QStringLiteral("Receiver");
    m_receiver->result = 3;
    QVERIFY(m_service->Subscribe(name, 1));
    QVERIFY(m_service->Subscribe(QStringLiteral("Other"), 2));

    QCOMPARE(m_service->SendNotify(name, 2, 0, 0), 3);
    QCOMPARE(m_receiver->deliveries.size(), 1);
    QCOMPARE(m_receiver->deliveries.first().eventId, 2);
}

void tst_SendDelivery::exceptionsPassToTheCaller_data()
{
    QTest::addColumn<QString>("thrower");
    QTest::addColumn<QStringList>("calls");

    const QString isPluginExist = QStringLiteral("IsPluginExist:Receiver");
    const QString getPluginObject = QStringLiteral("GetPluginObject:Receiver:0");
    QTest::newRow("IsPluginExist")
        << QStringLiteral("IsPluginExist") << QStringList{isPluginExist};
    QTest::newRow("GetPluginObject")
        << QStringLiteral("GetPluginObject") << QStringList{isPluginExist, getPluginObject};
    QTest::newRow("OnNotify")
        << QStringLiteral("OnNotify") << QStringList{isPluginExist, getPluginObject};
}

void tst_SendDelivery::exceptionsPassToTheCaller()
{
    QFETCH(QString, thrower);
    QFETCH(QStringList, calls);

    m_container->throwIn = thrower;
    if (thrower == QLatin1String("OnNotify"))
        m_receiver->onNotify = [](int, int, int) { throw std::runtime_error("OnNotify"); };

    QString caught;
    try {
        m_service->SendNotify(QStringLiteral("Receiver"), 1, 2, 3);
    } catch (const std::runtime_error &error) {
        caught = QLatin1String(error.what());
    }
    QCOMPARE(caught, thrower);
    QCOMPARE(m_container->calls, calls);
    // The call was cut short: no outcome line.
    QCOMPARE(serviceLines(), (QStringList{sendLine("called"), lookupLine("called")}));

    // Nothing was left half done: the next call is delivered as usual.
    m_container->throwIn.clear();
    m_receiver->onNotify = nullptr;
    m_receiver->deliveries.clear();
    m_trace->clear();
    QCOMPARE(m_service->SendNotify(QStringLiteral("Receiver"), 4, 5, 6), 0);
    QCOMPARE(serviceLines(), Trace::sendDelivered(0));
    QCOMPARE(m_receiver->deliveries.size(), 1);
}

// OnNotify runs inside the call, in the caller's thread: SendNotify takes no
// detour through the event loop. (Calls from other threads are refused; see
// tst_hostile.)
void tst_SendDelivery::deliversInTheCallingThread()
{
    const QString name = QStringLiteral("Receiver");
    QCOMPARE(m_service->SendNotify(name, 1, 0, 0), 0);
    QCOMPARE(m_receiver->deliveries.size(), 1);
    QCOMPARE(m_receiver->deliveries.at(0).thread, QThread::currentThread());
}

QTEST_GUILESS_MAIN(tst_SendDelivery)
#include "tst_senddelivery.moc"
