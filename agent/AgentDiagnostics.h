#ifndef AGENTDIAGNOSTICS_H
#define AGENTDIAGNOSTICS_H

#include <QHash>

#include "AgentRequest.h"

// What the attached clients asked of the service's diagnostics, in the
// agent's socket thread: the statistics while any client wants them, the
// watchdog at the shortest threshold asked. What a client asked goes when it
// goes, so what it switched on goes back off once the last client that asked
// has left.
class AgentDiagnostics
{
public:
    AgentDiagnostics() = default;

    // The client's ask replaces its last; the request to run, for all.
    AgentRequest ask(const void *client, const AgentRequest &request);
    // True when what the clients want together changed.
    bool forget(const void *client);
    // A diagnostics request for what the clients want together.
    AgentRequest combined(qint64 id = -1) const;

private:
    Q_DISABLE_COPY(AgentDiagnostics)

    struct Asked
    {
        bool statistics;
        int watchdogMs;
    };
    QHash<const void *, Asked> m_asked;
};

#endif // AGENTDIAGNOSTICS_H
