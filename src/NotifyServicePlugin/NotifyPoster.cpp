#include "NotifyPoster.h"

#include <utility>

#include "ModuleReference.h"
#include "TraceLog.h"

// The poster's code is this module's, and a host may unload the plugin while
// a plugin still holds a poster: the module stays mapped until the last one
// goes, and is pinned if that is after the host let it go.
NotifyPoster::NotifyPoster(QSharedPointer<PosterIntake> intake)
    : m_intake(std::move(intake))
{
    ModuleReference::acquire();
}

NotifyPoster::~NotifyPoster()
{
    ModuleReference::release();
}

// Only refusals are traced here, in the producer's thread and under the
// service's path, as the service is what refuses: an accepted record gets
// its lines in the service's thread, as it is taken in.
bool NotifyPoster::accepted(const char *function, PosterIntake::State state)
{
    switch (state) {
    case PosterIntake::Open:
        return true;
    case PosterIntake::Stopped:
        TraceLog::stamped(TraceLog::ServicePath, function, "Refused because the worker thread has stopped");
        return false;
    case PosterIntake::NoContainer:
        TraceLog::stamped(TraceLog::ServicePath, function,
                          "Refused because there is no plugin container to deliver through");
        return false;
    case PosterIntake::Full:
        // The service's bound refuses it.
        TraceLog::stamped(TraceLog::ServicePath, function,
                          "Refused because the poster intake is full");
        return false;
    case PosterIntake::Gone:
        break;
    }
    TraceLog::stamped(TraceLog::ServicePath, function, "Refused because the service is gone");
    return false;
}

bool NotifyPoster::PostNotify(const QString &pluginName, int eventId, int param1, int param2)
{
    if (pluginName.isNull()) {
        TraceLog::stamped(TraceLog::ServicePath, "PostNotify", "Plugin Name is null");
        return false;
    }
    return accepted("PostNotify", m_intake->post(pluginName, eventId, param1, param2));
}

bool NotifyPoster::BroadcastNotify(int eventId, int param1, int param2)
{
    return accepted("BroadcastNotify", m_intake->broadcast(eventId, param1, param2));
}

bool NotifyPoster::PushNotify(int eventId, int param1, int param2)
{
    return accepted("PushNotify", m_intake->push(eventId, param1, param2));
}
