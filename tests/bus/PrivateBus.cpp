#include "PrivateBus.h"

#include <QDir>

namespace {

const int kBoundMs = 20000;

} // namespace

PrivateBus::PrivateBus()
{
    m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
}

PrivateBus::~PrivateBus()
{
    stop();
}

bool PrivateBus::start()
{
    if (!m_dir.isValid())
        return false;
    const QString socket = QDir(m_dir.path()).filePath(QStringLiteral("bus"));
    QFile::remove(socket);
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"),
                    QStringLiteral("--print-address=1"),
                    QStringLiteral("--address=unix:path=") + socket});
    if (!m_daemon.waitForStarted(kBoundMs))
        return false;
    while (!m_daemon.canReadLine()) {
        if (!m_daemon.waitForReadyRead(kBoundMs))
            return false;
    }
    m_address = QString::fromLocal8Bit(m_daemon.readLine().trimmed());
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toLocal8Bit());
    return !m_address.isEmpty();
}

void PrivateBus::stop()
{
    if (m_daemon.state() == QProcess::NotRunning)
        return;
    m_daemon.kill();
    m_daemon.waitForFinished(kBoundMs);
}
