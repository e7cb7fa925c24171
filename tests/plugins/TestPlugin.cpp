#include "TestPlugin.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QThread>

#include <stdexcept>

#include "INotifyService.h"
#include "PluginContainer.h"
#include "Startup.h"

namespace {

INotifyService *notifyService()
{
    PluginContainer *container = Startup::GetPluginContainer();
    if (!container)
        return nullptr;
    const QStringList names = container->GetPluginNameList();
    for (const QString &name : names) {
        auto *plugin = qobject_cast<IBasePlugin *>(container->GetPluginObject(name, 0));
        void *service = nullptr;
        if (plugin && plugin->QueryInterface(NOTIFY_SERVICE_ID, &service))
            return qobject_cast<INotifyService *>(static_cast<QObject *>(service));
    }
    return nullptr;
}

// param2, unless NOTIFY_TEST_ANSWER ("E=R") names eventId.
int answer(int eventId, int param2)
{
    const QStringList rule = qEnvironmentVariable("NOTIFY_TEST_ANSWER").split(QLatin1Char('='));
    bool eventOk = false;
    bool resultOk = false;
    const int event = rule.value(0).toInt(&eventOk);
    const int result = rule.value(1).toInt(&resultOk);
    return rule.size() == 2 && eventOk && resultOk && event == eventId ? result : param2;
}

} // namespace

QString TestPlugin::GetPluginName()
{
#ifdef TEST_PLUGIN_NAME_VARIABLE
    // Whatever name a test needs, hostile ones included; as UTF-16 units in
    // hex ("0041 D800") for one that no environment's text carries (an
    // unpaired surrogate).
    const QStringList units = qEnvironmentVariable(TEST_PLUGIN_NAME_VARIABLE "_UNITS")
                                  .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (!units.isEmpty()) {
        QString name;
        for (const QString &unit : units)
            name.append(QChar(ushort(unit.toUInt(nullptr, 16))));
        return name;
    }
    return qEnvironmentVariable(TEST_PLUGIN_NAME_VARIABLE);
#else
    return QStringLiteral(TEST_PLUGIN_NAME);
#endif
}

int TestPlugin::Init()
{
#ifdef TEST_PLUGIN_INIT_THROWS
    // A std::exception, or an int when NOTIFY_TEST_INIT_THROW is "int".
    if (qEnvironmentVariable("NOTIFY_TEST_INIT_THROW") == QLatin1String("int"))
        throw 1;
    throw std::runtime_error("Init threw");
#else
    return TEST_PLUGIN_INIT_RESULT;
#endif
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
    if (eventId == RepostEvent && param1 > 0) {
        if (INotifyService *service = notifyService())
            service->PostNotify(GetPluginName(), eventId, param1 - 1, param2);
    }
    return answer(eventId, param2);
}
