#include "PluginHost.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QLibrary>
#include <QPluginLoader>

#include <algorithm>
#include <exception>

#include "IBasePlugin.h"
#include "INotify.h"
#include "INotifyService.h"
#include "PluginContainer.h"
#include "Startup.h"
#include "TextEscape.h"

namespace NotifyHost {

namespace {

// A plugin author who points --plugins at their own build has replaced the
// folder that holds the service: say so.
QString msgNoService(const QStringList &dirs)
{
    return QStringLiteral("no plugin in %1 hands out the notification service (interface 0x2011); "
                          "the folder of the service's own plugin must be among them (--plugins "
                          "replaces the default, %2)")
        .arg(TextEscape::echoed(dirs.join(QLatin1String(", "))),
             TextEscape::echoed(QDir::toNativeSeparators(PluginHost::defaultPluginDir())));
}

} // namespace

PluginHost::PluginHost(Report report)
    : m_report(std::move(report))
    , m_container(Startup::GetPluginContainer())
{
}

PluginHost::~PluginHost()
{
    unloadAll();
}

bool PluginHost::load(const QString &dir)
{
    return load(QStringList{dir});
}

bool PluginHost::load(const QStringList &dirs)
{
    for (const QString &dir : dirs) {
        if (!loadFolder(dir))
            return false;
    }
    reportCopies();
    for (const Plugin &plugin : m_plugins) {
        if (queryService(plugin.object))
            break;
    }
    if (!m_servicePlugin) {
        report(msgNoService(dirs));
        return false;
    }
    initAll();
    return true;
}

bool PluginHost::loadFolder(const QString &dir)
{
    const QDir pluginDir(dir);
    if (dir.isEmpty() || !pluginDir.exists()) {
        report(QStringLiteral("no plugins folder '%1'").arg(TextEscape::echoed(dir)));
        return false;
    }
    const QStringList files = pluginDir.entryList(QDir::Files, QDir::Name);
    for (const QString &file : files) {
        if (QLibrary::isLibrary(file))
            loadFile(pluginDir.absoluteFilePath(file));
    }
    return true;
}

namespace {

QString nameTaken(const QString &name)
{
    return QStringLiteral("cannot register plugin name %1: null or taken")
        .arg(TextEscape::echoedName(name));
}

} // namespace

// A copy of a plugin already loaded from an earlier file (an installed copy
// beside a fresh build): the first serves, which is not a failure.
bool PluginHost::isCopy(const QString &name, const QString &path)
{
    const auto first = std::find_if(m_plugins.cbegin(), m_plugins.cend(),
                                    [&name](const Plugin &plugin) { return plugin.name == name; });
    if (name.isNull() || first == m_plugins.cend())
        return false;
    auto copies = std::find_if(m_copies.begin(), m_copies.end(),
                               [&name](const Copies &copies) { return copies.name == name; });
    if (copies == m_copies.end())
        copies = m_copies.insert(m_copies.end(), Copies{name, first->path, {}});
    copies->skipped.append(path);
    return true;
}

// One line per name: the file that serves it and each one skipped.
void PluginHost::reportCopies()
{
    for (const Copies &copies : m_copies) {
        QStringList skipped;
        for (const QString &path : copies.skipped)
            skipped.append(TextEscape::echoed(QDir::toNativeSeparators(path)));
        report(QStringLiteral("warning: plugin %1 is served by %2; skipped %3 %4")
                   .arg(TextEscape::echoedName(copies.name),
                        TextEscape::echoed(QDir::toNativeSeparators(copies.serving)),
                        skipped.size() == 1 ? QStringLiteral("the copy") : QStringLiteral("the copies"),
                        skipped.join(QLatin1String(", "))));
    }
    m_copies.clear();
}

void PluginHost::loadFile(const QString &path)
{
    std::unique_ptr<QPluginLoader> loader(new QPluginLoader(path));
    // A plugin whose metadata names a plugin already registered (the
    // service's file in two folders) is skipped before its root object is
    // made: making it may already start what the plugin is for.
    const QString declared = loader->metaData()
                                 .value(QLatin1String("MetaData")).toObject()
                                 .value(QLatin1String("Name")).toString();
    QString problem;
    QObject *root = nullptr;
    IBasePlugin *plugin = nullptr;
    if (isCopy(declared, path)) {
        loader->unload();
        return;
    }
    if (!declared.isNull() && m_container->IsPluginExist(declared)) {
        problem = nameTaken(declared);
    } else {
        root = loader->instance();
        plugin = qobject_cast<IBasePlugin *>(root);
        if (!root) {
            problem = loader->errorString();
        } else if (!plugin) {
            problem = QStringLiteral("the root object is not an IBasePlugin");
        } else if (!m_container->AddPlugin(plugin->GetPluginName(), root)) {
            if (isCopy(plugin->GetPluginName(), path)) {
                loader->unload();
                return;
            }
            problem = nameTaken(plugin->GetPluginName());
        }
    }
    if (!problem.isEmpty()) {
        report(QStringLiteral("skipped %1: %2")
                   .arg(TextEscape::echoed(path), TextEscape::echoed(problem)));
        ++m_failures;
        loader->unload();
        return;
    }
    const bool receives = qobject_cast<INotify *>(root) != nullptr;
    m_plugins.push_back(Plugin{plugin->GetPluginName(), path, plugin, std::move(loader), receives, 0});
}

// Only once all are registered can a plugin find the others, the service
// among them, through the container.
void PluginHost::initAll()
{
    for (Plugin &plugin : m_plugins) {
        const QString outcome = init(plugin);
        if (outcome.isNull())
            continue;
        report(QStringLiteral("Init() of %1 (%2) %3")
                   .arg(TextEscape::echoedName(plugin.name), TextEscape::echoed(plugin.path),
                        outcome));
        ++m_failures;
    }
}

// A plugin is outside code: what its Init() throws must not end the host,
// nor keep the plugins after it from their Init().
QString PluginHost::init(Plugin &plugin)
{
    try {
        plugin.initResult = plugin.object->Init();
        return plugin.initResult == 0 ? QString()
                                      : QStringLiteral("returned %1").arg(plugin.initResult);
    } catch (const std::exception &e) {
        plugin.initResult = ThrewResult;
        return QLatin1String("threw: ") + TextEscape::echoed(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        plugin.initResult = ThrewResult;
        return QStringLiteral("threw: an exception");
    }
}

int PluginHost::failureCount() const
{
    return m_failures;
}

// Both members change only after the query and the cast succeed, so a refusal leaves the earlier
// state in place.
bool PluginHost::queryService(IBasePlugin *plugin)
{
    void *object = nullptr;
    if (!plugin->QueryInterface(NOTIFY_SERVICE_ID, &object))
        return false;
    // What comes back is the service's QObject; the interface is cast from it.
    auto *service = static_cast<QObject *>(object);
    if (!qobject_cast<INotifyService *>(service))
        return false;
    m_servicePlugin = plugin;
    m_service = service;
    if (m_serviceReady)
        m_serviceReady(service);
    return true;
}

// When the service is deleted, m_service turns null by itself while m_servicePlugin stays set,
// which triggers the new query. serviceObject() does not query, so it returns null until this has
// run. The result is null if no plugin qualified.
INotifyService *PluginHost::service()
{
    if (!m_service && m_servicePlugin)
        queryService(m_servicePlugin);
    return qobject_cast<INotifyService *>(m_service.data());
}

QObject *PluginHost::serviceObject() const
{
    return m_service.data();
}

void PluginHost::destroyService()
{
    if (m_servicePlugin)
        m_servicePlugin->OnDestroy();
}

PluginContainer *PluginHost::container() const
{
    return m_container;
}

QStringList PluginHost::pluginNames() const
{
    return m_container->GetPluginNameList();
}

QList<PluginHost::PluginInfo> PluginHost::plugins() const
{
    QList<PluginInfo> plugins;
    for (const Plugin &plugin : m_plugins)
        plugins.append(PluginInfo{plugin.name, plugin.path, plugin.receives, plugin.initResult});
    return plugins;
}

void PluginHost::setServiceReady(ServiceReady ready)
{
    m_serviceReady = std::move(ready);
}

// For an executable in /opt/app/bin the first candidate is /opt/app/plugins. Failing that, the
// configured path is resolved against bin, or taken as it stands if absolute.
QString PluginHost::defaultPluginDir()
{
    const QDir appDir(QCoreApplication::applicationDirPath());
    const QString built = appDir.absoluteFilePath(QStringLiteral("../plugins"));
    if (QDir(built).exists())
        return QDir::cleanPath(built);
    return QDir::cleanPath(appDir.absoluteFilePath(QStringLiteral(NOTIFY_INSTALLED_PLUGIN_DIR)));
}

// The plugin that hands out the service is told last, so that the others may
// still use the service in their OnDestroy.
void PluginHost::unloadAll()
{
    for (const Plugin &plugin : m_plugins) {
        if (plugin.object != m_servicePlugin)
            plugin.object->OnDestroy();
    }
    destroyService();
    // A separate loop, so that no library is unloaded while another plugin's OnDestroy() may still
    // call into it.
    for (Plugin &plugin : m_plugins) {
        m_container->RemovePlugin(plugin.name);
        plugin.loader->unload();
    }
    m_plugins.clear();
    m_servicePlugin = nullptr;
}

void PluginHost::report(const QString &problem) const
{
    if (m_report)
        m_report(problem);
}

} // namespace NotifyHost
