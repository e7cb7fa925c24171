#ifndef COUNTINGCONTAINER_H
#define COUNTINGCONTAINER_H

#include <QStringList>

#include "PluginContainer.h"

// A container that records which of the service's three operations were
// called, with which names.
class CountingContainer : public PluginContainer
{
public:
    bool IsPluginExist(QString pluginName) override;
    QStringList GetPluginNameList() override;
    QObject *GetPluginObject(QString pluginName, int which) override;

    void resetCounts();

    // One entry per call, e.g. "IsPluginExist:B", "GetPluginNameList",
    // "GetPluginObject:B:0".
    QStringList calls;
    // When set, IsPluginExist answers true for every name.
    bool claimEveryName = false;
};

#endif // COUNTINGCONTAINER_H
