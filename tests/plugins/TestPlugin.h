#ifndef TESTPLUGIN_H
#define TESTPLUGIN_H

#include <QObject>

#include "IBasePlugin.h"
#include "INotify.h"

// A plugin of the tests' own, built several times under other names and
// Init() results (TEST_PLUGIN_NAME, TEST_PLUGIN_INIT_RESULT), so that what a
// host test expects does not hang on the examples' story. Built with
// TEST_PLUGIN_NAME_VARIABLE, it takes its name from that environment variable;
// built with TEST_PLUGIN_INIT_THROWS, its Init() throws.
class TestPlugin : public QObject, public IBasePlugin, public INotify
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID IBasePlugin_iid FILE "TestPlugin.json")
    Q_INTERFACES(IBasePlugin INotify)

public:
    // OnNotify with this event id sleeps for param1 milliseconds: a long run.
    static constexpr int SleepEvent = 99;
    // OnNotify with this event id posts it to itself again with param1 one
    // less, while param1 is above 0: a chain of param1 + 1 deliveries.
    static constexpr int RepostEvent = 77;
    // OnNotify with this event id holds the host until the file named by
    // NOTIFY_TEST_HOLD_FILE exists, at most param1 milliseconds: a host
    // that stays up, or blocks, for as long as a test needs it to.
    static constexpr int HoldEvent = 96;
    // OnNotify with these throws a std::runtime_error, or an int.
    static constexpr int ThrowEvent = 98;
    static constexpr int ThrowIntEvent = 97;

    QString GetPluginName() override;
    int Init() override;
    // Prints "[NAME] got EVENT (P1, P2)" and answers param2, or R for
    // event E when NOTIFY_TEST_ANSWER is "E=R": a build that answers
    // otherwise; throws, printing nothing, for ThrowEvent and ThrowIntEvent.
    int OnNotify(int eventId, int param1, int param2) override;

    void BaseAction() override {}
    int BaseQuery() override { return 0; }
    int GetPluginType() override { return 0; }
    QString GetCLSID() override { return QString(); }
    int PluginQueryA() override { return 0; }
    int PluginQueryB() override { return 0; }
    bool QueryInterface(int, void **) override { return false; }
    void OnDestroy() override {}

private:
    static void hold(int boundMs);
};

#endif // TESTPLUGIN_H
