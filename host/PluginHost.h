#ifndef NOTIFYHOST_PLUGINHOST_H
#define NOTIFYHOST_PLUGINHOST_H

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
    // Told of each service as it is obtained, before anyone has used it: the
    // first one before Init(), and each one obtained afresh after a destroy.
    using ServiceReady = std::function<void(QObject *service)>;

    // One registered plugin, as loaded.
    struct PluginInfo
    {
        QString name;
        QString file;
        bool receives;    // its root object implements INotify
        int initResult;   // what its Init() returned (ThrewResult when it
                          // threw); 0 before it was called
    };
    // The initResult of a plugin whose Init() threw.
    static constexpr int ThrewResult = -1;

    // The plugins folder of a build tree (beside bin/), or of an installation,
    // seen from the running executable.
    static QString defaultPluginDir();

    explicit PluginHost(Report report);
    ~PluginHost();

    // Loads every plugin in the folders, in their order and each in file
    // name order, and initialises them once all are registered. The first
    // file of a plugin name serves; a later copy of it is skipped, and one
    // warning per name names the file that serves and each one skipped,
    // which is no failure. A file that fails to load, whose root object is
    // no IBasePlugin or whose plugin name is null or taken otherwise is
    // reported and skipped; an Init() that returns non-zero or throws is
    // reported, the plugin staying registered. Either counts as a failure.
    // False, reported, when a folder is missing or none holds a plugin that
    // hands out the service.
    bool load(const QStringList &dirs);
    bool load(const QString &dir);
    void setServiceReady(ServiceReady ready);

    // Plugin files that did not load, and Init() calls that failed.
    int failureCount() const;

    // Obtained afresh from its plugin once a destroy has deleted it.
    INotifyService *service();
    QObject *serviceObject() const;
    // OnDestroy to the plugin that hands out the service.
    void destroyService();

    // The host's container, for tests that ask it for a plugin's object.
    PluginContainer *container() const;
    QStringList pluginNames() const;
    // In load order.
    QList<PluginInfo> plugins() const;

private:
    Q_DISABLE_COPY(PluginHost)

    struct Plugin
    {
        QString name;
        QString path;
        IBasePlugin *object;
        std::unique_ptr<QPluginLoader> loader;
        bool receives;
        int initResult;
    };

    // Copies of one plugin name skipped while loading.
    struct Copies
    {
        QString name;
        QString serving;
        QStringList skipped;
    };

    bool loadFolder(const QString &dir);
    bool isCopy(const QString &name, const QString &path);
    void reportCopies();
    void loadFile(const QString &path);
    void initAll();
    // Calls the plugin's Init() and keeps its result: what to report of
    // it, null when it succeeded.
    static QString init(Plugin &plugin);
    bool queryService(IBasePlugin *plugin);
    void unloadAll();
    void report(const QString &problem) const;

    Report m_report;
    ServiceReady m_serviceReady;
    PluginContainer *m_container;
    std::vector<Plugin> m_plugins;
    std::vector<Copies> m_copies;
    IBasePlugin *m_servicePlugin = nullptr;
    int m_failures = 0;
    // The service is deleted by its plugin's OnDestroy, not by the host.
    QPointer<QObject> m_service;
};

} // namespace NotifyHost

#endif // NOTIFYHOST_PLUGINHOST_H
