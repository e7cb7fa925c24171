#include "ServiceFixture.h"

#include <QtTest>

#include <algorithm>
#include <chrono>

#include "NotifyUIService.h"
#include "Startup.h"
#include "TestReceiver.h"
#include "ThreadNotify.h"
#include "WaitFor.h"

QString ServiceFixture::line(const char *function, const char *message)
{
    return Trace::service(QLatin1String(function), QLatin1String(message));
}

const char *ServiceFixture::slotOf(Kind kind)
{
    switch (kind) {
    case Post:
        return "onPostSignal";
    case Broadcast:
        return "onBroadcastSignal";
    case Push:
        return "onPushSignal";
    case Send:
        break;
    }
    return nullptr;
}

QStringList ServiceFixture::enqueueLines(Kind kind)
{
    switch (kind) {
    case Post:
        // Only Post names a receiver, which the service looks up while enqueuing, hence the second
        // line.
        return {line("PostNotify", "called"), line("getNotifyPlugin", "called")};
    case Broadcast:
        return {line("BroadcastNotify", "called")};
    case Push:
        return {line("PushNotify", "called")};
    case Send:
        break;
    }
    return {};
}

void ServiceFixture::initService()
{
    // The capture comes first because createService waits for a line that the worker writes as it
    // starts.
    m_trace.reset(new TraceCapture);
    m_container.reset(new CountingContainer);
    Startup::SetPluginContainer(m_container.get());
    createService();
}

void ServiceFixture::cleanupService()
{
    // Discards records and slot calls still queued before the plugins go.
    CNotifyUIService::DestroyInstance();
    m_service = nullptr;
    m_worker = nullptr;
    // Must precede m_container.reset(), which frees the container that initService handed to
    // Startup.
    Startup::ResetPluginContainer();
    // Plugins handed to deleteLater go now rather than leak.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_hooks.clear();
    m_plugins.clear();
    m_container.reset();
    m_log.clear();
    // Goes last, so that lines written during the teardown above are still captured.
    m_trace.reset();
}

void ServiceFixture::createService()
{
    CNotifyUIService::DestroyInstance();
    // An earlier worker's entry line would end the wait below at once and yield that worker's
    // pointer.
    m_trace->clear();
    m_service = CNotifyUIService::GetInstance();
    QVERIFY(m_service);
    QVERIFY(pollFor([this] { return m_trace->writerOf(Trace::workerRunEntered()) != nullptr; }, kTimeout));
    // The capture stores QThread::currentThread() for each line, and inside run that is the worker
    // object itself.
    m_worker = qobject_cast<ThreadNotify *>(m_trace->writerOf(Trace::workerRunEntered()));
    QVERIFY(m_worker);
    m_trace->clear();
}

TestReceiver *ServiceFixture::addReceiver(const QString &name)
{
    auto receiver = std::make_unique<TestReceiver>();
    receiver->onNotify = [this, name](int eventId, int param1, int param2) {
        // The name is not run through arg(): a "%1" in it would take a value.
        m_log.append(name + QStringLiteral(" %1 %2 %3").arg(eventId).arg(param1).arg(param2));
        // Looked up at each delivery, so a test may set or change a hook after adding the
        // receiver.
        const auto hook = m_hooks.find(name);
        if (hook != m_hooks.end())
            hook->second(eventId, param1);
    };
    TestReceiver *raw = receiver.get();
    m_container->AddPlugin(name, raw);
    m_plugins.push_back(std::move(receiver));
    return raw;
}

void ServiceFixture::addPlain(const QString &name)
{
    m_plugins.push_back(std::make_unique<NotAReceiver>());
    m_container->AddPlugin(name, m_plugins.back().get());
}

QObject *ServiceFixture::takePlugin(const QString &name)
{
    // Past the counting, so that the test's own look-up is not recorded.
    QObject *object = m_container->PluginContainer::GetPluginObject(name, 0);
    const auto held = std::find_if(m_plugins.begin(), m_plugins.end(),
                                   [object](const std::unique_ptr<QObject> &plugin) {
                                       return plugin.get() == object;
                                   });
    // Also null when the plugin was taken before: the container may still know it, but m_plugins
    // does not.
    if (!object || held == m_plugins.end())
        return nullptr;
    // Without the release, erase would delete the object being returned.
    held->release();
    m_plugins.erase(held);
    return object;
}

void ServiceFixture::deliver(Kind kind, const QString &target, int eventId, int param1)
{
    // A receiver set to answer anything but 0 fails this check.
    if (kind == Send)
        QCOMPARE(m_service->SendNotify(target, eventId, param1, 0), 0);
    else
        QVERIFY(enqueue(kind, target, eventId, param1));
}

bool ServiceFixture::enqueue(Kind kind, const QString &target, int eventId, int param1)
{
    switch (kind) {
    case Post:
        return m_service->PostNotify(target, eventId, param1, 0);
    case Broadcast:
        return m_service->BroadcastNotify(eventId, param1, 0);
    case Push:
        return m_service->PushNotify(eventId, param1, 0);
    case Send:
        break;
    }
    return false;
}

QStringList ServiceFixture::received(const QString &name) const
{
    QStringList found;
    // The space keeps "A" from matching "AB 7 3 0"; for "A", the entry "A 7 3 0" gives "7 3 0".
    const QString prefix = name + QLatin1Char(' ');
    for (const QString &entry : m_log) {
        if (entry.startsWith(prefix))
            found.append(entry.mid(prefix.size()));
    }
    return found;
}

// The worker's lines race with these; only the service's are in order.
QStringList ServiceFixture::serviceLines() const
{
    return m_trace->linesContaining(Trace::ServicePath);
}

QStringList ServiceFixture::recordLines() const
{
    QStringList lines = serviceLines();
    // Send is left out because slotOf has no slot for it.
    for (Kind kind : {Post, Broadcast, Push})
        lines.removeAll(line(slotOf(kind), "called"));
    return lines;
}

void ServiceFixture::detachSlots()
{
    QVERIFY(QObject::disconnect(m_worker, nullptr, m_service, nullptr));
    // Each runSlot is then the whole run: a slice never ends at a stray
    // delay of a loaded machine (a slice reads the clock after its first
    // record).
    m_service->SetSliceBudget(std::chrono::hours(1));
}

void ServiceFixture::runSlot(const char *slot)
{
    // The call is queued ahead of the marker that processPostedEvents posts, so the slot has run
    // by the time this returns.
    QVERIFY(QMetaObject::invokeMethod(m_service, slot, Qt::QueuedConnection));
    processPostedEvents();
}

void ServiceFixture::processPostedEvents()
{
    // Events of equal priority run in posting order, so once the marker has raised the count, say
    // from 2 to 3, those posted earlier have run. The count is a member because a marker that
    // outlasts the timeout would otherwise write to a local that is gone.
    const int expected = m_markersRun + 1;
    QMetaObject::invokeMethod(this, [this] { ++m_markersRun; }, Qt::QueuedConnection);
    QTRY_COMPARE_WITH_TIMEOUT(m_markersRun, expected, kTimeout);
}
