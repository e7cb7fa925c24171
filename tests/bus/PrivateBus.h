#ifndef PRIVATEBUS_H
#define PRIVATEBUS_H

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A session bus of the test's own (dbus-daemon --session --nofork), at a
// socket in a temporary folder, so that it can be stopped and started again
// at the same address. DBUS_SESSION_BUS_ADDRESS names it for the test and
// everything it starts.
class PrivateBus
{
public:
    PrivateBus();
    ~PrivateBus();

    // False when dbus-daemon cannot be started or does not print its address.
    bool start();
    void stop();
    QString address() const { return m_address; }

private:
    Q_DISABLE_COPY(PrivateBus)

    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};

#endif // PRIVATEBUS_H
