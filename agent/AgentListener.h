#ifndef AGENTLISTENER_H
#define AGENTLISTENER_H

#include <QObject>
#include <QString>
#include <QTimer>

class QLocalServer;
class QLocalSocket;
class QSocketNotifier;

// Where the agent takes its clients in. On Unix it accepts them itself:
// QLocalServer closes its socket, and removes its file, at the first accept
// that fails, and one that fails for want of descriptors (EMFILE, ENFILE)
// would end the agent for good. Here the socket stays; the agent warns once
// and accepts again as descriptors come free. On Windows the pipes of
// QLocalServer, which have no such failure.
class AgentListener : public QObject
{
    Q_OBJECT

public:
    // How often accepting is tried again while descriptors are short.
    static constexpr int RetryMs = 100;

    explicit AgentListener(QObject *parent = nullptr);
    ~AgentListener() override;

    // name as AgentEndpoint::serverName gives it; replaces what a dead
    // process of the same id left there.
    bool listen(const QString &name, QString *error);
    void close();
    QString fullName() const;
    // A descriptor may have come free (a client went).
    void retry();

signals:
    // A new client's socket, without a parent.
    void accepted(QLocalSocket *socket);

private:
    Q_DISABLE_COPY(AgentListener)

    void acceptAll();

#ifdef Q_OS_WIN
    QLocalServer *m_server = nullptr;
#else
    void shortOfDescriptors(int error);

    int m_fd = -1;
    QString m_path;
    QSocketNotifier *m_notifier = nullptr;
    QTimer m_retry;
    bool m_short = false;
#endif
};

#endif // AGENTLISTENER_H
