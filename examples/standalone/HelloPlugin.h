#ifndef HELLOPLUGIN_H
#define HELLOPLUGIN_H

#include <QObject>

#include <IBasePlugin.h>
#include <INotify.h>

// The smallest receiving plugin: a root object that the host casts to
// IBasePlugin and the service casts to INotify.
class HelloPlugin : public QObject, public IBasePlugin, public INotify
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID IBasePlugin_iid FILE "HelloPlugin.json")
    Q_INTERFACES(IBasePlugin INotify)

public:
    QString GetPluginName() override { return QStringLiteral("Hello"); }
    int OnNotify(int eventId, int param1, int param2) override;

    // The rest of IBasePlugin: nothing to do for this plugin.
    void BaseAction() override {}
    int BaseQuery() override { return 0; }
    int Init() override { return 0; }
    int GetPluginType() override { return 0; }
    QString GetCLSID() override { return QString(); }
    int PluginQueryA() override { return 0; }
    int PluginQueryB() override { return 0; }
    bool QueryInterface(int, void **) override { return false; }
    void OnDestroy() override {}
};

#endif // HELLOPLUGIN_H
