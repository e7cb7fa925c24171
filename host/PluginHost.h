#ifndef PLUGINHOST_H
#define PLUGINHOST_H

#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class IBasePlugin;
class INotifyService;
class PluginContainer;
class QObject;
class QPluginLoader;

namespace NotifyHost {


// Loads the plugins of one folder, registers them in the process's plugin
// container and obtains the notification service from the plugin that hands
// it out, the way a host application does.
class PluginHost
{
public:
    // Told of every problem met while loading, as one line of text.
    using Report = std::function<void(const QString &problem)>;

    explicit PluginHost(Report report);
    ~PluginHost();

    // Loads every plugin in dir, in file name order, and initialises them
    // once all are registered. A file that fails to load, or whose root
    // object is no IBasePlugin, is reported and skipped. False, reported,
    // when dir holds no plugin that hands out the service.
    bool load(const QString &dir);

    // Obtained afresh from its plugin once a destroy has deleted it.
    INotifyService *service();
    QObject *serviceObject() const;
    // OnDestroy to the plugin that hands out the service.
    void destroyService();

    PluginContainer *container() const;
    QStringList pluginNames() const;

private:
    Q_DISABLE_COPY(PluginHost)

    struct Plugin
    {
        QString name;
        IBasePlugin *object;
        std::unique_ptr<QPluginLoader> loader;
    };

    void loadFile(const QString &path);
    bool queryService(IBasePlugin *plugin);
    void unloadAll();
    void report(const QString &problem) const;

    Report m_report;
    PluginContainer *m_container;
    std::vector<Plugin> m_plugins;
    IBasePlugin *m_servicePlugin = nullptr;
    // The service is deleted by its plugin's OnDestroy, not by the host.
    QPointer<QObject> m_service;
};

} // namespace NotifyHost

#endif // PLUGINHOST_H
