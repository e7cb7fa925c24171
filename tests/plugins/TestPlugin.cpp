#include "TestPlugin.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <stdexcept>

QString TestPlugin::GetPluginName()
{
#ifdef TEST_PLUGIN_NAME_VARIABLE
    // Whatever name a test needs, hostile ones included.
    return qEnvironmentVariable(TEST_PLUGIN_NAME_VARIABLE);
#else
    return QStringLiteral(TEST_PLUGIN_NAME);
#endif
}

int TestPlugin::Init()
{
    return TEST_PLUGIN_INIT_RESULT;
}

void TestPlugin::hold(int boundMs)
{
    const QString file = qEnvironmentVariable("NOTIFY_TEST_HOLD_FILE");
    QElapsedTimer elapsed;
    elapsed.start();
    while (!file.isEmpty() && !QFile::exists(file) && elapsed.elapsed() < boundMs)
        QThread::msleep(10);
}

int TestPlugin::OnNotify(int eventId, int param1, int param2)
{
    if (eventId == ThrowEvent)
        throw std::runtime_error("the test plugin threw");
    if (eventId == ThrowIntEvent)
        throw eventId;
    qInfo().noquote() << QStringLiteral("[%1] got %2 (%3, %4)")
                             .arg(GetPluginName(), QString::number(eventId),
                                  QString::number(param1), QString::number(param2));
    if (eventId == SleepEvent)
        QThread::msleep(unsigned(param1));
    if (eventId == HoldEvent)
        hold(param1);
    return param2;
}
