#ifndef NOTIFYMONITOR_TRAFFICBUFFER_H
#define NOTIFYMONITOR_TRAFFICBUFFER_H

#include <QString>

#include <vector>

#include "NotifyTraffic.h"
#include "RateHistory.h"
#include "TrafficRow.h"

namespace NotifyMonitor {
namespace Internal {

// The monitor's traffic observer. The service calls it synchronously inside
// its operations, so it only appends: a timer moves what it holds into the
// model in batches. It keeps at most a bounded number of rows (while the
// table is paused, say); the oldest go first and are counted. The changes
// to the registry are kept apart from the rows, so that dropping rows never
// loses one.
class TrafficBuffer : public INotifyTrafficObserver
{
public:
    // A subscribe or unsubscribe the service did.
    struct RegistryChange
    {
        bool subscribed;
        QString pluginName;
        int eventId;
    };

    explicit TrafficBuffer(int maxRows);

    void OnTraffic(const NotifyTrafficEvent &event) override;
    void append(TrafficRow row);
    // Makes the newest event still held that is the account of command's
    // operation (of that kind) the command's row; false when none is held.
    bool markTyped(const TrafficRow &command, NotifyTrafficEvent::Kind kind);

    // Tags the events that follow with the command under way.
    void setSource(const QString &source);
    QString source() const { return m_source; }

    TrafficBatch take();
    int size() const { return int(m_rows.size()); }
    qint64 dropped() const { return m_dropped; }
    void clear();

    // The registry's changes since the last call, in order. *rebuild is set
    // when they do not tell it all: after a destroy, or more changes than
    // are kept.
    std::vector<RegistryChange> takeRegistryChanges(bool *rebuild);
    const RateHistory &deliveryRate() const { return m_rate; }

private:
    Q_DISABLE_COPY(TrafficBuffer)

    void keepBound();
    void addRegistryChange(const NotifyTrafficEvent &event);

    const size_t m_maxRows;
    TrafficBatch m_rows;
    qint64 m_dropped = 0;
    QString m_source;
    std::vector<RegistryChange> m_registryChanges;
    bool m_registryRebuild = false;
    RateHistory m_rate;
};

} // namespace Internal
} // namespace NotifyMonitor

#endif // NOTIFYMONITOR_TRAFFICBUFFER_H
