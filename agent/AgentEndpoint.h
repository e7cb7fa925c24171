#ifndef AGENTENDPOINT_H
#define AGENTENDPOINT_H

#include <QList>
#include <QString>
#include <QtGlobal>

class QLocalSocket;

// Where an agent listens and who may talk to it, shared by the agent and the
// tools that attach to it. On Unix each agent is a socket named by its
// process id in a folder only the user can enter; on Windows a pipe of the
// same name that only the user may open.
class AgentEndpoint
{
public:
    // The lines both ends exchange carry this version in the hello.
    static constexpr int ProtocolVersion = 1;
    // What a client may send in one line, and what a client reads in one.
    static constexpr int MaxRequestBytes = 4096;
    static constexpr qint64 MaxLineBytes = 16 * 1024 * 1024;

    // $XDG_RUNTIME_DIR/notify-agent (Qt's runtime location when it is not set).
    static QString folder();
    // What QLocalServer::listen and QLocalSocket::connectToServer take.
    static QString serverName(qint64 pid);

    // Makes the folder (0700) where missing and checks that it belongs to the
    // user and nobody else may enter it; false with *error otherwise.
    static bool prepareFolder(QString *error);
    // The process ids of the agents whose process still runs, ascending.
    static QList<qint64> running();
    // A socket left behind by a process that no longer runs.
    static bool isStale(qint64 pid);

    // The other end of a connected socket runs as the same user. Where the
    // platform cannot tell (Windows: the pipe's own access list keeps others
    // out), true.
    static bool peerIsSameUser(const QLocalSocket &socket);

private:
    AgentEndpoint() = delete;
};

#endif // AGENTENDPOINT_H
