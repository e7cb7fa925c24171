#ifndef COUNTINGCONTAINER_H
#define COUNTINGCONTAINER_H

#include <QStringList>

#include <stdexcept>

#include "PluginContainer.h"

struct ContainerError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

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
    // When cleared, no call is recorded: a load test makes millions.
    bool recording = true;
    // When set, IsPluginExist answers true for every name.
    bool claimEveryName = false;
    // When set to an operation's name (e.g. "GetPluginObject"), that
    // operation records its call and then throws ContainerError.
    QString throwIn;
};

#endif // COUNTINGCONTAINER_H
