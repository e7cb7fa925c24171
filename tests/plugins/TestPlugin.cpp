#include "TestPlugin.h"

#include <QDebug>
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

    return param2;
}
