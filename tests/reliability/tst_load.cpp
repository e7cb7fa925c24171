// Bursts of a million queued deliveries: every record arrives once, in order,
// and the memory the queues took is given back once they are drained.

#include <QLoggingCategory>
#include <QtTest>

#include <memory>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
// Apart from the test above: __GLIBC_PREREQ is no macro anywhere else.
#if __GLIBC_PREREQ(2, 33)
#define NOTIFY_HAVE_MALLINFO2 1
#endif
#endif

#include "CountingContainer.h"
#include "INotify.h"
#include "NotifyItem.h"
#include "NotifyUIService.h"
#include "ServiceFixture.h"
#include "WaitFor.h"

// The sanitizers bring allocators of their own, which glibc does not see.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NOTIFY_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NOTIFY_SANITIZER_HEAP 1
#endif
#endif

// May be lowered with -DNOTIFY_LOAD_RECORDS=... for a slow build.
#ifndef NOTIFY_LOAD_RECORDS
#define NOTIFY_LOAD_RECORDS 1000000
#endif

namespace {

const int kReceivers = 100;
const int kRecords = NOTIFY_LOAD_RECORDS;
const int kDrainTimeoutMs = 120000;
const int kTrimTimeoutMs = 5000;

// Counts what it gets and checks, without storing anything, that param1
// runs 0, 1, 2, ... for it.
class SequenceReceiver : public QObject, public INotify
{
    Q_OBJECT
    Q_INTERFACES(INotify)

public:
    int OnNotify(int eventId, int param1, int param2) override
    {
        if (param1 != received || param2 != -param1 || eventId != 1)
            ++outOfOrder;
        ++received;
        return 0;
    }

    int received = 0;
    int outOfOrder = 0;
};

// Bytes the process has taken from malloc and not yet freed; -1 when that
// cannot be told (no glibc, or under a sanitizer).
qint64 heapInUse()
{
#if defined(NOTIFY_SANITIZER_HEAP) || !defined(NOTIFY_HAVE_MALLINFO2)
    return -1;
#else
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
#endif
}

} // namespace

class tst_Load : public ServiceFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void burst_data();
    void burst();

private:
    bool allReceived(int each) const;

    std::vector<std::unique_ptr<SequenceReceiver>> m_receivers;
};

void tst_Load::init()
{
    // The fixture waits for the worker's first line.
    initService();
    // Millions of trace lines would measure the message handler, not the
    // queues; with debug output off the service formats none of them. Nor
    // does the container record the millions of calls.
    QLoggingCategory::setFilterRules(QStringLiteral("notify.trace.debug=false"));
    m_container->recording = false;
    for (int i = 0; i < kReceivers; ++i) {
        m_receivers.emplace_back(new SequenceReceiver);
        m_container->AddPlugin(QStringLiteral("receiver %1").arg(i), m_receivers.back().get());
    }
}

void tst_Load::cleanup()
{
    cleanupService();
    QLoggingCategory::setFilterRules(QString());
    m_receivers.clear();
}

bool tst_Load::allReceived(int each) const
{
    for (const auto &receiver : m_receivers) {
        if (receiver->received < each)
            return false;
    }
    return true;
}

void tst_Load::burst_data()
{
    QTest::addColumn<bool>("push");
    QTest::newRow("posted records") << false;
    QTest::newRow("pushes to 100 subscribers") << true;
}

void tst_Load::burst()
{
    QFETCH(bool, push);

    QStringList names;
    for (int i = 0; i < kReceivers; ++i)
        names.append(QStringLiteral("receiver %1").arg(i));
    if (push) {
        for (const QString &name : std::as_const(names))
            QVERIFY(m_service->Subscribe(name, 1));
    }
    // Posts go round the receivers; each push reaches all of them. Either
    // way every receiver is due kRecords / kReceivers records.
    const int each = kRecords / kReceivers;
    auto enqueue = [&](int from, int to) {
        for (int n = from; n < to; ++n) {
            if (push)
                m_service->PushNotify(1, n, -n);
            else
                m_service->PostNotify(names.at(n % kReceivers), 1, n / kReceivers, -(n / kReceivers));
        }
    };

    // Two rounds, measured in the second: the first brings what Qt keeps to
    // its size, chiefly its posted-event list, whose capacity follows how
    // many of the worker's signals piled up during the burst.
    const int total = push ? each : kRecords;
    // A record left behind, at 12 bytes or more each, would show as far more.
    const qint64 returned = 4 * 1024 * 1024;
    qint64 before = 0;
    qint64 queued = 0;
    for (int round = 0; round < 2; ++round) {
        for (auto &receiver : m_receivers)
            receiver->received = 0;
        before = heapInUse();
        enqueue(0, total);
        queued = heapInUse();
        QVERIFY(waitFor([&] { return allReceived(each); }, kDrainTimeoutMs));
        // Whatever is still on its way would show as a duplicate now.
        QCoreApplication::processEvents();
        for (const auto &receiver : m_receivers) {
            QCOMPARE(receiver->received, each);
            QCOMPARE(receiver->outOfOrder, 0);
        }
        // The drained queue keeps its room for a while, in case another
        // burst follows, and then gives it back: less than the records take.
        waitFor([&] { return heapInUse() - before < qint64(total) * qint64(sizeof(PushItem)); },
                kTrimTimeoutMs);
    }

    if (before < 0)
        QSKIP("The process's heap cannot be measured in this build");
    const qint64 after = heapInUse();
    qInfo("heap in use: %lld bytes before, %lld with the burst queued, %lld after",
          before, queued, after);
    // The measure must see the queue, or the last check proves nothing.
    QVERIFY(queued - before > qint64(total) * qint64(sizeof(PushItem)));
    QVERIFY2(after - before < returned,
             qPrintable(QStringLiteral("%1 bytes not returned").arg(after - before)));
}

QTEST_GUILESS_MAIN(tst_Load)
#include "tst_load.moc"
