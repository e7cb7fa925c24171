#include "VaultPlugin.h"

#include "INotifyService.h"

VaultPlugin::VaultPlugin()
    : ExamplePlugin(QStringLiteral("Vault"))
{
}

// The result goes back to whoever called SendNotify; for queued deliveries
// it reaches only the service's trace.
int VaultPlugin::OnNotify(int eventId, int param1, int param2)
{
    const QString got = QStringLiteral("got %1 (%2, %3): ").arg(eventId).arg(param1).arg(param2);
    switch (eventId) {
    case LockEvent:
        report(got + QStringLiteral("locked"));
        return 0;
    case UnlockEvent: {
        const int result = unlock(param1);
        report(got + (result == 0 ? QStringLiteral("unlocked, pushing event %1").arg(OpenedEvent)
                                  : QStringLiteral("wrong code, answering %1").arg(result)));
        return result;
    }
    default:
        report(got + QStringLiteral("not for me"));
        return 0;
    }
}

int VaultPlugin::unlock(int code)
{
    if (code != Code)
        return WrongCode;
    // Receivers may call back into the service; a push from here is queued
    // and delivered after this call has returned.
    if (INotifyService *service = notifyService())
        service->PushNotify(OpenedEvent, 0, 0);
    return 0;
}
