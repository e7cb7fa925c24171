#ifndef NOTIFYHOST_REPLAYCOMPARISON_H
#define NOTIFYHOST_REPLAYCOMPARISON_H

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
    ReplayComparison(const RunRecord &recorded, const RunRecord &now);

    // One line per difference: "WHERE: recorded ... / now ...".
    QStringList differences() const { return m_differences; }
    bool agrees() const { return m_differences.isEmpty(); }
    // "replay: N commands and M deliveries compared: all agree" or "..: K differ".
    QString summary() const;

private:
    void compareCommands(const RunRecord &recorded, const RunRecord &now);
    void compareDeliveries(const RunRecord &recorded, const RunRecord &now);

    QStringList m_differences;
    int m_commands = 0;
    int m_deliveries = 0;
};

} // namespace Internal
} // namespace NotifyHost

#endif // NOTIFYHOST_REPLAYCOMPARISON_H
