#ifndef NOTIFYPOSTER_H
#define NOTIFYPOSTER_H

#include <QSharedPointer>

#include "INotifyPoster.h"
#include "PosterIntake.h"

// The poster that CNotifyUIService::CreatePoster hands out: a shared
// reference to the service's intake, which outlives the service and refuses
// everything once the service is gone, so that no poster ever dangles; and a
// hold on the module, so that its code does not either.
class NotifyPoster : public INotifyPoster
{
public:
    explicit NotifyPoster(QSharedPointer<PosterIntake> intake);
    ~NotifyPoster() override;

    bool PostNotify(const QString &pluginName, int eventId, int param1, int param2) override;
    bool BroadcastNotify(int eventId, int param1, int param2) override;
    bool PushNotify(int eventId, int param1, int param2) override;

private:
    Q_DISABLE_COPY(NotifyPoster)

    static bool accepted(const char *function, PosterIntake::State state);

    const QSharedPointer<PosterIntake> m_intake;
};

#endif // NOTIFYPOSTER_H
