#include "TimelineRecorder.h"

#include "INotifyInspector.h"

namespace NotifyHost {
namespace Internal {

TimelineRecorder::TimelineRecorder(int bound)
    : m_trace(bound)
{
}

TimelineRecorder::~TimelineRecorder()
{
    // The service may outlive the recorder when the host keeps it.
    if (auto *inspector = qobject_cast<INotifyInspector *>(m_service.data()))
        inspector->RemoveTrafficObserver(this);
}

void TimelineRecorder::watch(QObject *service)
{
    // A destroy took the old service and its observers with it.
    m_service = service;
    if (auto *inspector = qobject_cast<INotifyInspector *>(service))
        inspector->AddTrafficObserver(this);
}

void TimelineRecorder::OnTraffic(const NotifyTrafficEvent &event)
{
    m_trace.add(event);
}

} // namespace Internal
} // namespace NotifyHost
