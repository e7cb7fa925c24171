#include "AgentDiagnostics.h"

AgentRequest AgentDiagnostics::ask(const void *client, const AgentRequest &request)
{
    if (request.statistics || request.watchdogMs != 0)
        m_asked.insert(client, Asked{request.statistics, request.watchdogMs});
    else
        m_asked.remove(client);
    return combined(request.id);
}

bool AgentDiagnostics::forget(const void *client)
{
    const AgentRequest before = combined();
    if (m_asked.remove(client) == 0)
        return false;
    const AgentRequest after = combined();
    return before.statistics != after.statistics || before.watchdogMs != after.watchdogMs;
}

AgentRequest AgentDiagnostics::combined(qint64 id) const
{
    AgentRequest request;
    request.type = AgentRequest::Diagnostics;
    request.id = id;
    for (const Asked &asked : m_asked) {
        request.statistics = request.statistics || asked.statistics;
        if (asked.watchdogMs != 0
            && (request.watchdogMs == 0 || asked.watchdogMs < request.watchdogMs))
            request.watchdogMs = asked.watchdogMs;
    }
    return request;
}
