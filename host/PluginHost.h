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

// Loads the plugins of its folders, registers them in the process's plugin
// container and obtains the notification service from the plugin that hands
// it out, the way a host application does.
class PluginHost
{
public:
    // Told of every problem met while loading, as one line of text.
    using Report = std::function<void(const QString &problem)>;

    explicit PluginHost(Report report);
    ~PluginHost();

    // Loads every plugin in the folders, in their order and each in file
    // name order, and initialises them once all are registered. A file that
    // fails to load, whose root object is no IBasePlugin or whose plugin
    // name is taken is reported and skipped; an Init() that returns non-zero
    // is reported. Either counts as a failure. False, reported, when a
    // folder is missing or none holds a plugin that hands out the service.
    bool load(const QStringList &dirs);
    bool load(const QString &dir);

    // Plugin files that did not load, and Init() calls that failed.
    int failureCount() const;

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
        QString path;
        IBasePlugin *object;
        std::unique_ptr<QPluginLoader> loader;
    };

    bool loadFolder(const QString &dir);
    void loadFile(const QString &path);
    void initAll();
    bool queryService(IBasePlugin *plugin);
    void unloadAll();
    void report(const QString &problem) const;

    Report m_report;
    PluginContainer *m_container;
    std::vector<Plugin> m_plugins;
    IBasePlugin *m_servicePlugin = nullptr;
    int m_failures = 0;
    // The service is deleted by its plugin's OnDestroy, not by the host.
    QPointer<QObject> m_service;
};

} // namespace NotifyHost

#endif // PLUGINHOST_H
