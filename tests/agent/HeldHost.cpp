#include "HeldHost.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTest>

#include "AgentEndpoint.h"

namespace {

const int kBoundMs = 30000;

} // namespace

HeldHost::HeldHost(const QString &hostFile, const QStringList &pluginFiles, const QByteArray &scenario)
    : m_hostFile(hostFile)
{
    if (!m_dir.isValid())
        return;
    const QString runtime = m_dir.filePath(QStringLiteral("run"));
    m_plugins = m_dir.filePath(QStringLiteral("plugins"));
    if (!QDir().mkpath(runtime) || !QDir().mkpath(m_plugins)
        || !QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    for (const QString &file : pluginFiles) {
        if (!QFile::copy(file, QDir(m_plugins).filePath(QFileInfo(file).fileName())))
            return;
    }
    m_holdFile = m_dir.filePath(QStringLiteral("go"));
    m_scenario = m_dir.filePath(QStringLiteral("held.scenario"));
    QFile file(m_scenario);
    m_valid = file.open(QIODevice::WriteOnly)
        && file.write("send Echo 96 30000 0\n" + scenario) == scenario.size() + 21;
}

HeldHost::~HeldHost()
{
    release();
    finish();
}

void HeldHost::startTool(QProcess &tool, const QStringList &arguments) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    environment.insert(QStringLiteral("NOTIFY_TEST_HOLD_FILE"), m_holdFile);
    tool.setProcessEnvironment(environment);
    tool.start(m_hostFile, arguments);
}

qint64 HeldHost::start(const QStringList &options)
{
    QFile::remove(m_holdFile);
    startTool(m_process, QStringList{QStringLiteral("--plugins"), m_plugins} + options
                             + QStringList{m_scenario});
    if (!m_process.waitForStarted(kBoundMs))
        return 0;
    const qint64 pid = m_process.processId();
    QElapsedTimer waited;
    waited.start();
    while (!AgentEndpoint::running().contains(pid) && waited.elapsed() < kBoundMs)
        QTest::qWait(20);
    return AgentEndpoint::running().contains(pid) ? pid : 0;
}

void HeldHost::release()
{
    QFile file(m_holdFile);
    file.open(QIODevice::WriteOnly);
}

QByteArray HeldHost::finish()
{
    return m_process.state() == QProcess::NotRunning ? m_process.readAllStandardOutput()
                                                     : finish(m_process);
}

QByteArray HeldHost::finish(QProcess &process)
{
    // With the event loop running: a client of this thread reads the agent's
    // last lines and closes, which the agent waits for as the host ends.
    if (!QTest::qWaitFor([&process] { return process.state() == QProcess::NotRunning; }, kBoundMs)) {
        process.kill();
        process.waitForFinished(kBoundMs);
    }
    return process.readAllStandardOutput();
}
