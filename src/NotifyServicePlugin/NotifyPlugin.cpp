#include "NotifyPlugin.h"

#include "INotifyService.h"
#include "ModuleReference.h"
#include "NotifyUIService.h"
#include "TraceLog.h"

namespace {
const char kPath[] = "..\\..\\src\\NotifyServicePlugin\\NotifyPlugin.cpp";
}

// Hosts that still check plugins the Qt 4 way read this before they ask for
// the instance. NOTIFY_BUILD_HOST comes from the build.
#ifdef QT_NO_DEBUG
#  define NOTIFY_BUILD_DEBUG "false"
#  define NOTIFY_BUILD_MODE "release"
#else
#  define NOTIFY_BUILD_DEBUG "true"
#  define NOTIFY_BUILD_MODE "debug"
#endif

extern "C" Q_DECL_EXPORT const char *qt_plugin_query_verification_data()
{
    // Static, since the returned pointer must outlive the call. The literals join at compile time;
    // in a release build the text ends in "release full-config".
    static const char verificationData[] =
        "pattern=QT_PLUGIN_VERIFICATION_DATA\n"
        "version=" QT_VERSION_STR "\n"
        "debug=" NOTIFY_BUILD_DEBUG "\n"
        "buildkey=" NOTIFY_BUILD_HOST " " NOTIFY_BUILD_MODE " full-config";
    return verificationData;
}

CNotifyPlugin::CNotifyPlugin()
    : QObject(nullptr)
{
    ModuleReference::rootObjectCreated();
    TraceLog::stamped(kPath, "CNotifyPlugin", "called");
    // The service exists from the moment the root object does (unless
    // another copy of the plugin runs it).
    CNotifyUIService::GetInstance();
}

// Qt's plugin loader deletes the root object as it unloads the library.
CNotifyPlugin::~CNotifyPlugin()
{
    ModuleReference::rootObjectDestroyed();
}

int CNotifyPlugin::Init()
{
    TraceLog::stamped(kPath, "Init", "called");
    return 0;
}

int CNotifyPlugin::GetPluginType()
{
    TraceLog::stamped(kPath, "GetPluginType", "called");
    return 1;
}

QString CNotifyPlugin::GetCLSID()
{
    TraceLog::stamped(kPath, "GetCLSID", "called");
    return QString();
}

int CNotifyPlugin::PluginQueryA()
{
    return 0;
}

QString CNotifyPlugin::GetPluginName()
{
    return QStringLiteral("NotifyPlugin");
}

int CNotifyPlugin::PluginQueryB()
{
    return 0;
}

bool CNotifyPlugin::QueryInterface(int id, void **out)
{
    try {
        TraceLog::called(kPath, "QueryInterface");
        if (id != NOTIFY_SERVICE_ID || !out)
            return false;
        CNotifyUIService *service = CNotifyUIService::GetInstance();
        if (!service)
            return false;
        // The QObject address: callers obtain INotifyService by qobject_cast.
        *out = static_cast<QObject *>(service);
        return true;
    } catch (...) {
        return false;
    }
}

void CNotifyPlugin::BaseAction()
{
}

int CNotifyPlugin::BaseQuery()
{
    return 0;
}

void CNotifyPlugin::OnDestroy()
{
    CNotifyUIService::DestroyInstance();
}
