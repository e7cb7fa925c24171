#ifndef AGENTATTACH_H
#define AGENTATTACH_H

#include <QString>

namespace NotifyHost {
namespace Internal {

// notify-host --attach: prints the traffic of a running host that loaded the
// agent, as it comes, until that host or its agent ends.
class AgentAttach
{
public:
    enum Format { Text, Json };

    // target is a process id or an application name; empty lists the agents
    // that can be reached. Returns the exit status.
    static int run(const QString &target, Format format);
    // What --help says of it.
    static QString helpText();

private:
    AgentAttach() = delete;
};

} // namespace Internal
} // namespace NotifyHost

#endif // AGENTATTACH_H
