#ifndef NOTIFYHOST_AGENTCOMMAND_H
#define NOTIFYHOST_AGENTCOMMAND_H

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include "ScenarioCommand.h"

namespace NotifyHost {

// A command of the scenario language as the agent of an attached host takes
// it, and the agent's answer as the host's own runner would have written it.
class AgentCommand
{
public:
    // The request line (without its line feed); empty for a command the
    // agent does not run (only the service's operations but stop and destroy).
    static QByteArray request(const ScenarioCommand &command, qint64 id);
    // What to say of a command the agent did not run.
    static QString notRunText(const ScenarioCommand &command);
    // A "result" answer's result: true, false, a number, or its error.
    static QString resultText(const QJsonObject &answer);

private:
    AgentCommand() = delete;
};

} // namespace NotifyHost

#endif // NOTIFYHOST_AGENTCOMMAND_H
