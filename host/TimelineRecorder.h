#ifndef NOTIFYHOST_TIMELINERECORDER_H
#define NOTIFYHOST_TIMELINERECORDER_H

#include <QPointer>
#include <QString>

#include "NotifyTraffic.h"
#include "TimelineTrace.h"

class QObject;

namespace NotifyHost {
namespace Internal {

// --timeline beside a scenario's run: every service's traffic, kept for the
// file written once the run has ended.
class TimelineRecorder : public INotifyTrafficObserver
{
public:
    explicit TimelineRecorder(int bound);
    ~TimelineRecorder() override;

    // A new service, before anyone uses it.
    void watch(QObject *service);
    TimelineTrace &trace() { return m_trace; }

    void OnTraffic(const NotifyTrafficEvent &event) override;

private:
    Q_DISABLE_COPY(TimelineRecorder)

    TimelineTrace m_trace;
    QPointer<QObject> m_service;
};

} // namespace Internal
} // namespace NotifyHost

#endif // NOTIFYHOST_TIMELINERECORDER_H
