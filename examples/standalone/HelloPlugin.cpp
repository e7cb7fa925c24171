#include "HelloPlugin.h"

#include <QDebug>

// Answers every notification with 42, a failure code of its own.
int HelloPlugin::OnNotify(int eventId, int param1, int param2)
{
    qInfo().noquote() << QStringLiteral("[Hello] got %1 (%2, %3)").arg(eventId).arg(param1).arg(param2);
    return 42;
}
