#include "BusFeed.h"

#include <QCoreApplication>
#include <QVariant>

#include <algorithm>
#include <exception>

#include "BusLink.h"
#include "BusLog.h"
#include "BusNames.h"
#include "BusSettings.h"
#include "BusSubscription.h"
#include "INotifyInspector.h"
#include "INotifyService.h"
#include "PluginContainer.h"
#include "Startup.h"
#include "TextEscape.h"

BusFeed::BusFeed(const QString &pluginName, const QList<int> &exportedEvents)
    : m_pluginName(pluginName)
    , m_exported(BusSettings::normalised(exportedEvents))
    , m_announcement([this](QObject *service) { attach(service); })
{
}

BusFeed::~BusFeed()
{
    detach();
}

void BusFeed::setLink(BusLink *link)
{
    m_link = link;
}

void BusFeed::attach(QObject *service)
{
    if (service && service == m_service)
        return;
    auto *notify = qobject_cast<INotifyService *>(service);
    if (!notify) {
        m_announcement.wait();
        return;
    }
    m_announcement.stop();
    m_service = service;
    m_notify = notify;
    m_inspector = qobject_cast<INotifyInspector *>(service);
    m_destroyedConnection = connect(service, &QObject::destroyed, this, &BusFeed::serviceGone);
    for (int eventId : m_exported)
        m_notify->Subscribe(m_pluginName, eventId);
}

void BusFeed::detach()
{
    m_announcement.stop();
    disconnect(m_destroyedConnection);
    if (m_service && m_notify) {
        for (int eventId : m_exported)
            m_notify->UnSubscribe(m_pluginName, eventId);
    }
    m_service.clear();
    m_notify = nullptr;
    m_inspector = nullptr;
    m_ownPushes.clear();
    if (m_importsDropped > 0)
        qCWarning(notifyBus, "dropped %lld imported pushes in all", m_importsDropped);
    m_importsDropped = 0;
}

void BusFeed::serviceGone()
{
    // Its records went with it, undelivered.
    m_service.clear();
    m_notify = nullptr;
    m_inspector = nullptr;
    m_ownPushes.clear();
    m_announcement.wait();
}

bool BusFeed::take(const BusCall &call)
{
    if (m_waitingCalls.fetchAndAddRelaxed(1) >= MaxWaitingCalls) {
        m_waitingCalls.fetchAndAddRelaxed(-1);
        return false;
    }
    QMetaObject::invokeMethod(
        this,
        [this, call] {
            m_waitingCalls.fetchAndAddRelaxed(-1);
            run(call);
        },
        Qt::QueuedConnection);
    return true;
}

// A receiver that throws would otherwise end the host through its event loop.
void BusFeed::run(const BusCall &call)
{
    try {
        runOperation(call);
    } catch (const std::exception &error) {
        call.fail(BusNames::Failed, QStringLiteral("the receiver threw: %1")
                                        .arg(TextEscape::echoed(QString::fromLocal8Bit(error.what()))));
    } catch (...) {
        call.fail(BusNames::Failed, QStringLiteral("the receiver threw an exception"));
    }
}

void BusFeed::runOperation(const BusCall &call)
{
    PluginContainer *container = Startup::GetPluginContainer();
    if (call.operation == BusCall::Plugins) {
        call.reply(container ? container->GetPluginNameList() : QStringList());
        return;
    }
    if (call.operation == BusCall::Subscriptions) {
        BusSubscriptionList subscriptions;
        const QList<NotifySubscription> all =
            m_inspector ? m_inspector->Subscriptions() : QList<NotifySubscription>();
        for (const NotifySubscription &subscription : all)
            subscriptions.append(BusSubscription{subscription.pluginName, subscription.eventId});
        call.reply(QVariant::fromValue(subscriptions));
        return;
    }
    if (!m_notify) {
        call.fail(BusNames::NoService,
                  QStringLiteral("no service: it was destroyed, or the host has not made one yet"));
        return;
    }
    const QString &name = call.pluginName;
    // One that has gone may still be unsubscribed.
    if (call.needsPlugin() && call.operation != BusCall::UnSubscribe
        && (!container || !container->IsPluginExist(name))) {
        call.fail(BusNames::UnknownPlugin,
                  QStringLiteral("no plugin named %1").arg(TextEscape::echoedName(name)));
        return;
    }
    switch (call.operation) {
    case BusCall::Send:
        call.reply(m_notify->SendNotify(name, call.eventId, call.param1, call.param2));
        return;
    case BusCall::Post:
        call.reply(m_notify->PostNotify(name, call.eventId, call.param1, call.param2));
        return;
    case BusCall::Broadcast:
        call.reply(m_notify->BroadcastNotify(call.eventId, call.param1, call.param2));
        return;
    case BusCall::Push:
        call.reply(m_notify->PushNotify(call.eventId, call.param1, call.param2));
        return;
    case BusCall::Subscribe:
        call.reply(m_notify->Subscribe(name, call.eventId));
        return;
    case BusCall::UnSubscribe:
        call.reply(m_notify->UnSubscribe(name, call.eventId));
        return;
    case BusCall::Plugins:
    case BusCall::Subscriptions:
        return;
    }
}

bool BusFeed::exported(int eventId) const
{
    return std::binary_search(m_exported.begin(), m_exported.end(), eventId);
}

// The service delivers pushes in the order they were made, so an own push
// that matches is the first match; older own pushes before it are ones that
// never came back (unsubscribed meanwhile) and go too.
void BusFeed::heard(int eventId, int param1, int param2)
{
    if (!exported(eventId) || !m_link)
        return;
    const auto own = std::find_if(m_ownPushes.begin(), m_ownPushes.end(),
                                  [&](const BusRecord &record) {
                                      return record.sameNotification(eventId, param1, param2);
                                  });
    if (own != m_ownPushes.end()) {
        m_ownPushes.erase(m_ownPushes.begin(), own + 1);
        return;
    }
    m_link->publish(eventId, param1, param2);
}

void BusFeed::takeImports()
{
    if (!m_link)
        return;
    const QVector<BusRecord> records = m_link->takeInbound();
    for (const BusRecord &record : records)
        importOne(record);
}

void BusFeed::importOne(const BusRecord &record)
{
    if (!m_notify) {
        dropImport("there is no service");
        return;
    }
    const bool comesBack = exported(record.eventId);
    if (comesBack && m_ownPushes.size() >= size_t(MaxOwnPushes)) {
        dropImport("too many of them wait for the service");
        return;
    }
    if (!m_notify->PushNotify(record.eventId, record.param1, record.param2)) {
        dropImport("the service refused them");
        return;
    }
    if (comesBack)
        m_ownPushes.push_back(record);
}

void BusFeed::dropImport(const char *reason)
{
    if (m_importsDropped++ == 0)
        qCWarning(notifyBus, "dropping imported pushes: %s (the count follows when the bridge stops)",
                  reason);
}
