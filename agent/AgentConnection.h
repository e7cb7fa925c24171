#ifndef AGENTCONNECTION_H
#define AGENTCONNECTION_H

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QLocalSocket>
#include <QObject>
#include <QString>

// A tool's end of the connection to an agent: connects, checks that the
// agent runs as the same user, and hands out what the agent sends, one JSON
// line at a time, each within a bound. Lines are handed out in batches of at
// most MaxLinesPerTurn, the event loop turning in between, so that a window
// fed by a fast host still answers its user.
class AgentConnection : public QObject
{
    Q_OBJECT

public:
    // A running agent, as its hello describes it.
    struct Agent
    {
        qint64 pid = 0;
        QString application;
        QString service;   // the service plugin's file; empty when none
    };

    static constexpr int MaxLinesPerTurn = 256;

    explicit AgentConnection(QObject *parent = nullptr);
    ~AgentConnection() override;

    void open(qint64 pid);
    void close();
    bool isOpen() const;
    qint64 pid() const { return m_pid; }
    // line is one JSON object without the line feed.
    void send(const QByteArray &line);

    // Every agent that answers within timeoutMs, in the order of their ids.
    static QList<Agent> running(int timeoutMs = 1000);
    // A process id, or the application name of exactly one running agent;
    // 0 with *error otherwise.
    static qint64 resolve(const QString &pidOrName, QString *error, int timeoutMs = 1000);

signals:
    // The agent's hello, the first line, as sent and as read.
    void opened(const QByteArray &line, const QJsonObject &hello);
    // Every later line, as sent and as read.
    void received(const QByteArray &line, const QJsonObject &object);
    // The connection ended, or never came to be: why, in a few words.
    void closed(const QString &reason);

private:
    Q_DISABLE_COPY(AgentConnection)

    void connected();
    // At most maxLines; more waiting are read at the loop's next turn.
    void readLines(int maxLines = MaxLinesPerTurn);
    void readLater();
    void end(const QString &reason);
    QString errorText(QLocalSocket::LocalSocketError error) const;
    static QString helloProblem(const QJsonObject &first);

    QLocalSocket *m_socket;
    qint64 m_pid = 0;
    bool m_helloRead = false;
    bool m_ended = true;
    bool m_readLater = false;
};

#endif // AGENTCONNECTION_H
