#ifndef AGENTREQUEST_H
#define AGENTREQUEST_H

#include <QByteArray>
#include <QString>

#include "JsonLine.h"

// One line a client sent to the agent, checked. A client asks for a
// snapshot, or (where the host allows it) runs an operation of the service:
// {"type":"snapshot"}
// {"type":"command","op":"post","plugin":"Logger","event":7,"p1":1,"p2":2}
// or switches the service's diagnostics on for as long as it stays, which
// any client may, commands allowed or not (each field may be left out: off):
// {"type":"diagnostics","statistics":true,"watchdog_ms":2000}
// "id", when given, is an integer handed back in the answer.
struct AgentRequest
{
    enum Type { Snapshot, Command, Diagnostics };
    enum Operation { Send, Post, Broadcast, Push, Subscribe, UnSubscribe };

    Type type = Snapshot;
    Operation operation = Send;
    QString pluginName;
    int eventId = 0;
    int param1 = 0;
    int param2 = 0;
    qint64 id = -1;   // -1 when none was given
    // Diagnostics: what the client asks for; 0 leaves the watchdog off.
    bool statistics = false;
    int watchdogMs = 0;

    // The watchdog's longest threshold.
    static constexpr int MaxWatchdogMs = 600000;

    // Strict: anything else than the three shapes above, with fields of the
    // right types for the operation, is an error, described in *error.
    static bool parse(const QByteArray &line, AgentRequest *request, QString *error);
    static QString operationName(Operation operation);
    // The start of the agent's answer of this type to a request: its "id"
    // comes back when it gave one.
    static JsonLine answer(const char *type, qint64 id);
};

#endif // AGENTREQUEST_H
