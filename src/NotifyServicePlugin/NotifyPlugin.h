#ifndef NOTIFYPLUGIN_H
#define NOTIFYPLUGIN_H

#include <QObject>
#include <QString>

#include "IBasePlugin.h"

// The library's root object. It does no notification work of its own: it
// keeps the service alive, hands it out and tears it down on the host's
// destroy event.
class CNotifyPlugin : public QObject, public IBasePlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID IBasePlugin_iid FILE "NotifyServicePlugin.json")
    Q_INTERFACES(IBasePlugin)

public:
    CNotifyPlugin();
    ~CNotifyPlugin() override;

    int Init() override;
    int GetPluginType() override;
    QString GetCLSID() override;
    int PluginQueryA() override;
    QString GetPluginName() override;
    int PluginQueryB() override;
    bool QueryInterface(int id, void **out) override;
    void BaseAction() override;
    int BaseQuery() override;
    void OnDestroy() override;

private:
    Q_DISABLE_COPY(CNotifyPlugin)
};

#endif // NOTIFYPLUGIN_H
