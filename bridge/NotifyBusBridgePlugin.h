#ifndef NOTIFYBUSBRIDGEPLUGIN_H
#define NOTIFYBUSBRIDGEPLUGIN_H

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>

#include "IBasePlugin.h"
#include "INotify.h"
#include "ThreadExitLatch.h"

class BusFeed;
class BusLink;

// A plugin that puts the host's notification service on the session bus
// (D-Bus) as com.telvor.skyvanterlink.NotifyService.p<PID>, object
// /com/telvor/skyvanterlink/NotifyService, interface
// com.telvor.skyvanterlink.NotifyService1: bus clients call the service's
// operations, hear the pushes of the exported event ids as Pushed signals,
// and a second host's pushes are imported. Read-only unless the host allows
// calls that deliver or subscribe. What a host may set before Init(), by
// property or environment variable:
//   control         NOTIFY_BUS_CONTROL=1
//   busName         NOTIFY_BUS_NAME=<name>      a bus name more
//   exportedEvents  NOTIFY_BUS_EXPORT=7,9
//   imports         NOTIFY_BUS_IMPORT=<bus name>:<ids>[;...]
class NotifyBusBridgePlugin : public QObject, public IBasePlugin, public INotify
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID IBasePlugin_iid FILE "NotifyBusBridgePlugin.json")
    Q_INTERFACES(IBasePlugin INotify)
    Q_PROPERTY(bool control READ control WRITE setControl)
    Q_PROPERTY(QString busName READ busName WRITE setBusName)
    Q_PROPERTY(QList<int> exportedEvents READ exportedEvents WRITE setExportedEvents)
    Q_PROPERTY(QStringList imports READ imports WRITE setImports)

public:
    NotifyBusBridgePlugin();
    ~NotifyBusBridgePlugin() override;

    bool control() const { return m_control; }
    void setControl(bool control) { m_control = control; }
    QString busName() const { return m_busName; }
    void setBusName(const QString &name) { m_busName = name; }
    QList<int> exportedEvents() const { return m_exportedEvents; }
    void setExportedEvents(const QList<int> &events) { m_exportedEvents = events; }
    QStringList imports() const { return m_imports; }
    void setImports(const QStringList &imports) { m_imports = imports; }

    void BaseAction() override;
    int BaseQuery() override;
    // Starts the bridge and returns at once: the bus is reached in the
    // bridge's thread, and a failure there is reported under notify.bus.
    // Always 0: a setting that cannot be used is reported and left out.
    int Init() override;
    int GetPluginType() override;
    QString GetCLSID() override;
    int PluginQueryA() override;
    QString GetPluginName() override;
    int PluginQueryB() override;
    bool QueryInterface(int id, void **out) override;
    // Stops the bridge; a later Init() starts it again.
    void OnDestroy() override;

    // The pushes of the exported event ids, to be emitted.
    int OnNotify(int eventId, int param1, int param2) override;

private:
    Q_DISABLE_COPY(NotifyBusBridgePlugin)

    void stop();

    bool m_control;
    QString m_busName;
    QList<int> m_exportedEvents;
    QStringList m_imports;
    std::unique_ptr<BusFeed> m_feed;
    BusLink *m_link = nullptr;
    QThread m_thread;
    ThreadExitLatch m_threadEnd;
};

#endif // NOTIFYBUSBRIDGEPLUGIN_H
