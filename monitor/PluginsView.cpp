/*
 * Fills a flat four-column table from the host's plugin list. Each setPlugins call deletes the old
 * rows and builds new ones, so neither the selection nor a pointer to an item outlives it.
 */
#include "PluginsView.h"

#include <QFileInfo>
#include <QHeaderView>

namespace NotifyMonitor {
namespace Internal {

PluginsView::PluginsView(QWidget *parent)
    : QTreeWidget(parent)
{
    setColumnCount(4);
    setHeaderLabels({tr("Plugin"), tr("File"), tr("INotify"), tr("Init()")});
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
}

void PluginsView::setPlugins(const QList<NotifyHost::PluginHost::PluginInfo> &plugins)
{
    clear();
    for (const NotifyHost::PluginHost::PluginInfo &plugin : plugins) {
        auto *item = new QTreeWidgetItem(this);
        // An empty name is shown as two quote marks, so that the cell doesn't look like missing
        // data.
        item->setText(Name, plugin.name.isEmpty() ? QStringLiteral("\"\"") : plugin.name);
        item->setText(File, QFileInfo(plugin.file).fileName());
        // The tooltip keeps the full path, which tells equal file names in different folders
        // apart.
        item->setToolTip(File, plugin.file);
        item->setText(Receives, plugin.receives ? tr("yes") : tr("no"));
        item->setText(Init, QString::number(plugin.initResult));
        if (plugin.initResult != 0)
            item->setForeground(Init, QColor(0xb0, 0x20, 0x20));
    }
}

} // namespace Internal
} // namespace NotifyMonitor
