#ifndef NOTIFYMONITOR_PLUGINSVIEW_H
#define NOTIFYMONITOR_PLUGINSVIEW_H

#include <QTreeWidget>

#include "PluginHost.h"

namespace NotifyMonitor {
namespace Internal {

// Every registered plugin: its name, its file, whether its root object
// receives notifications (INotify), and what its Init() returned.
class PluginsView : public QTreeWidget
{
    Q_OBJECT

public:
    enum Column { Name, File, Receives, Init };

    explicit PluginsView(QWidget *parent = nullptr);

    void setPlugins(const QList<NotifyHost::PluginHost::PluginInfo> &plugins);
};

} // namespace Internal
} // namespace NotifyMonitor

#endif // NOTIFYMONITOR_PLUGINSVIEW_H
