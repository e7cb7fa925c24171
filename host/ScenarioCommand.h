#ifndef NOTIFYHOST_SCENARIOCOMMAND_H
#define NOTIFYHOST_SCENARIOCOMMAND_H

#include <QString>

namespace NotifyHost {

// One parsed line of a scenario. Fields a command does not take stay at
// their defaults.
struct ScenarioCommand
{
    enum Kind { Subscribe, UnSubscribe, Send, Post, Broadcast, Push, Wait, Stop, Destroy, Plugins,
                Subscriptions, Pending };

    Kind kind = Wait;
    // Null when a command whose name is optional is given none.
    QString pluginName;
    int eventId = 0;
    int param1 = 0;
    int param2 = 0;
    // The command as the host echoes it: its words, single-spaced, names
    // quoted where needed.
    QString text;
    int line = 0;
};

} // namespace NotifyHost

#endif // NOTIFYHOST_SCENARIOCOMMAND_H
