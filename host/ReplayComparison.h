#ifndef NOTIFYHOST_REPLAYCOMPARISON_H
#define NOTIFYHOST_REPLAYCOMPARISON_H

#include <QList>
#include <QString>
#include <QStringList>

namespace NotifyHost {
namespace Internal {

class RunRecord;

// What a replay found: each command's result against the recorded one, and
// the deliveries of each receiver, queue by queue (posts with broadcasts,
// pushes), in order; the order across receivers and queues, the times, the
// waits and the ids are left out, as they change from run to run.
class ReplayComparison
{
public:
    struct Difference
    {
        QString where;
        QString recorded;
        QString now;

        // "WHERE: recorded ... / now ...", what came from the recording
        // escaped for a terminal.
        QString text() const;
    };

    ReplayComparison(const RunRecord &recorded, const RunRecord &now);

    // One line per difference.
    QStringList differences() const;
    // --json: one object per difference, {"type":"difference","where":...,
    // "recorded":...,"now":...}, then the summary, {"type":"replay",
    // "commands":N,"deliveries":M,"differ":K,"agree":...}.
    QStringList jsonLines() const;
    bool agrees() const { return m_differences.isEmpty(); }
    // "replay: N commands and M deliveries compared: all agree" or "..: K differ".
    QString summary() const;

private:
    void compareCommands(const RunRecord &recorded, const RunRecord &now);
    void compareDeliveries(const RunRecord &recorded, const RunRecord &now);

    QList<Difference> m_differences;
    int m_commands = 0;
    int m_deliveries = 0;
};

} // namespace Internal
} // namespace NotifyHost

#endif // NOTIFYHOST_REPLAYCOMPARISON_H
