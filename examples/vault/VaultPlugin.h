#ifndef VAULTPLUGIN_H
#define VAULTPLUGIN_H

#include "ExamplePlugin.h"
#include "INotify.h"

// A receiver with an answer of its own: it locks on event 1 and unlocks on
// event 2 given the right code in param1, answering a wrong code with 403.
// Once unlocked it pushes OpenedEvent to whoever subscribed to it.
class VaultPlugin : public ExamplePlugin, public INotify
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID IBasePlugin_iid FILE "VaultPlugin.json")
    Q_INTERFACES(IBasePlugin INotify)

public:
    enum Event { LockEvent = 1, UnlockEvent = 2, OpenedEvent = 7 };
    static constexpr int Code = 1234;
    static constexpr int WrongCode = 403;

    VaultPlugin();

    int OnNotify(int eventId, int param1, int param2) override;

private:
    int unlock(int code);
};

#endif // VAULTPLUGIN_H
