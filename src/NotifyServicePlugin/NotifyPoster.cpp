#include "NotifyPoster.h"

#include <utility>

#include "ModuleReference.h"
#include "TraceLog.h"

namespace {
// The service is what refuses: its lines carry the service's path.
constexpr const char *kPath = TraceLog::ServicePath;
}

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

// Only refusals are traced here, in the producer's thread: an accepted
// record gets its lines in the service's thread, as it is taken in.
bool NotifyPoster::accepted(const char *function, PosterIntake::State state)
{
    switch (state) {
    case PosterIntake::Open:
        return true;
    case PosterIntake::Stopped:
        TraceLog::stamped(kPath, function, "Refused because the worker thread has stopped");
        return false;
    case PosterIntake::NoContainer:
        TraceLog::stamped(kPath, function,
                          "Refused because there is no plugin container to deliver through");
        return false;
    case PosterIntake::Gone:
        break;
    }
    TraceLog::stamped(kPath, function, "Refused because the service is gone");
    return false;
}

bool NotifyPoster::PostNotify(const QString &pluginName, int eventId, int param1, int param2)
{
    if (pluginName.isNull()) {
        TraceLog::stamped(kPath, "PostNotify", "Plugin Name is null");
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
