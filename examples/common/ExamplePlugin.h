#ifndef EXAMPLEPLUGIN_H
#define EXAMPLEPLUGIN_H

#include <QObject>
#include <QString>

#include "IBasePlugin.h"

class INotifyService;

// What every example plugin's root object shares: the answers to the host's
// housekeeping questions, and the way to reach the notification service.
// A plugin author can copy this class as the base of a root object.
class ExamplePlugin : public QObject, public IBasePlugin
{
    Q_OBJECT
    Q_INTERFACES(IBasePlugin)

public:
    explicit ExamplePlugin(const QString &pluginName);
    ~ExamplePlugin() override;

    // The name the host registers the plugin under; the service delivers to
    // it by this name.
    QString GetPluginName() override;

    // The host calls Init once every plugin is registered: the first moment
    // at which the service can be found.
    int Init() override;
    int GetPluginType() override;
    QString GetCLSID() override;
    int PluginQueryA() override;
    int PluginQueryB() override;
    // An example hands out no interface of its own.
    bool QueryInterface(int id, void **out) override;
    void BaseAction() override;
    int BaseQuery() override;
    // The service may already be gone here: asking for it would create a
    // new one, so nothing is done with it.
    void OnDestroy() override;

protected:
    // Looked up afresh on each use rather than kept: the host may destroy the
    // service and create a new one, and a kept pointer would dangle.
    static INotifyService *notifyService();
    // The service's QObject, for its other interfaces (INotifyPosterFactory).
    static QObject *notifyServiceObject();
    // One line of the plugin's story, on the host's info output.
    void report(const QString &text) const;

private:
    Q_DISABLE_COPY(ExamplePlugin)

    const QString m_pluginName;
};

#endif // EXAMPLEPLUGIN_H
