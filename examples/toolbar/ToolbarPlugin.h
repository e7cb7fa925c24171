#ifndef TOOLBARPLUGIN_H
#define TOOLBARPLUGIN_H

#include "ExamplePlugin.h"

// A plugin that receives no notifications: its root object does not
// implement INotify, so the service refuses to post to it and skips it in a
// broadcast.
class ToolbarPlugin : public ExamplePlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID IBasePlugin_iid FILE "ToolbarPlugin.json")
    Q_INTERFACES(IBasePlugin)

public:
    ToolbarPlugin();
};

#endif // TOOLBARPLUGIN_H
