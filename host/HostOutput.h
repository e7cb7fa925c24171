#ifndef NOTIFYHOST_HOSTOUTPUT_H
#define NOTIFYHOST_HOSTOUTPUT_H

#include <QString>
#include <QtGlobal>

struct NotifyDeliveryPercentiles;
struct NotifyDeliveryStats;

namespace NotifyHost {

struct ScenarioCommand;

namespace Internal {

// What notify-host prints, and where: the scenario's story (plugins' qInfo
// and each command with its result) on standard output, everything else on
// standard error; the service's traffic lines, whenever their category is on
// (--monitor, or a logging rule), on standard output too, in the order they
// happen; as JSON, one object per line instead. Used from the message
// handler, so from any thread.
class HostOutput
{
public:
    enum Mode { Text, Json };

    static void setMode(Mode mode);
    static Mode mode();

    // The message handler.
    static void message(QtMsgType type, const QMessageLogContext &context, const QString &text);
    static void commandRan(const ScenarioCommand &command, const QString &result);
    static void statisticsRow(const NotifyDeliveryStats &row,
                              const NotifyDeliveryPercentiles &percentiles);

private:
    HostOutput() = delete;

    static void traffic(const QString &line);
};

} // namespace Internal
} // namespace NotifyHost

#endif // NOTIFYHOST_HOSTOUTPUT_H
