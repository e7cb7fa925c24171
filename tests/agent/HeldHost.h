#ifndef HELDHOST_H
#define HELDHOST_H

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// notify-host with the agent loaded, held at its first line by the Echo test
// plugin until release(), so that a test can attach to it first and then see
// every line it runs. The folders live in a temporary folder of its own, and
// XDG_RUNTIME_DIR points into it for the test and what it starts.
class HeldHost
{
public:
    // The plugin files to load beside the agent, and the scenario after the
    // hold.
    HeldHost(const QString &hostFile, const QStringList &pluginFiles, const QByteArray &scenario);
    ~HeldHost();

    bool isValid() const { return m_valid; }
    // Starts the host with options; its process id once its agent listens,
    // 0 when it did not come up.
    qint64 start(const QStringList &options = QStringList());
    void release();
    // Its standard output once it has ended.
    QByteArray finish();
    QProcess &process() { return m_process; }

    // Starts another notify-host (--attach) with the same environment.
    void startTool(QProcess &tool, const QStringList &arguments) const;
    static QByteArray finish(QProcess &process);

private:
    QTemporaryDir m_dir;
    QString m_hostFile;
    QString m_plugins;
    QString m_scenario;
    QString m_holdFile;
    QProcess m_process;
    bool m_valid = false;
};

#endif // HELDHOST_H
