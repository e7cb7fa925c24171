/*
 * Takes its name and Init result from compile-time macros and logs each notification before
 * answering it.
 */
#include "TestPlugin.h"

#include <QDebug>
#include <QThread>

QString TestPlugin::GetPluginName()
{
    return QStringLiteral(TEST_PLUGIN_NAME);
}

int TestPlugin::Init()
{
    return TEST_PLUGIN_INIT_RESULT;
}

int TestPlugin::OnNotify(int eventId, int param1, int param2)
{
    qInfo().noquote() << QStringLiteral("[%1] got %2 (%3, %4)")
                             .arg(GetPluginName(), QString::number(eventId),
                                  QString::number(param1), QString::number(param2));
    // The line is printed before the sleep, so a reader of the output sees the run begin while it
    // still blocks.
    if (eventId == SleepEvent)
        QThread::msleep(unsigned(param1));
    return param2;
}
