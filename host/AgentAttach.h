#ifndef NOTIFYHOST_AGENTATTACH_H
#define NOTIFYHOST_AGENTATTACH_H

#include <QString>
#include <QStringList>

class TimelineTrace;

namespace NotifyHost {
namespace Internal {

// notify-host --attach: prints the traffic of a running host that loaded the
// agent, as it comes, until that host or its agent ends.
class AgentAttach
{
public:
    enum Format { Text, Json };
    // --stats and --watchdog: switched on in the attached host for as long
    // as this end stays attached.
    struct Diagnostics
    {
        bool statistics = false;
        int watchdogMs = 0;

        bool isAsked() const { return statistics || watchdogMs != 0; }
    };
    // The exit status when the stream ended without the agent's bye.
    static constexpr int NoByeStatus = 5;

    // target is a process id or an application name; empty lists the agents
    // that can be reached. commands, lines of the scenario language, run in
    // the attached host (when its agent allows it), and it ends once each is
    // answered. diagnostics: what to switch on in the host while attached.
    // timeline, when given, keeps the traffic seen. Returns the exit status.
    static int run(const QString &target, Format format, const QStringList &commands,
                   const Diagnostics &diagnostics, TimelineTrace *timeline = nullptr);
    // What --help says of it.
    static QString helpText();
    // What is said when the stream ended without the agent's bye.
    static QString noByeText();

private:
    AgentAttach() = delete;
};

} // namespace Internal
} // namespace NotifyHost

#endif // NOTIFYHOST_AGENTATTACH_H
