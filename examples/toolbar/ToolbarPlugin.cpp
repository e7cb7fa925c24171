/*
 * Passes the name Toolbar to ExamplePlugin and adds nothing else.
 */
#include "ToolbarPlugin.h"

ToolbarPlugin::ToolbarPlugin()
    : ExamplePlugin(QStringLiteral("Toolbar"))
{
}
