#ifndef SERVICEANNOUNCEMENT_H
#define SERVICEANNOUNCEMENT_H

#include <QObject>

#include <functional>

// The service names itself on the application object as it is created,
// before anyone can use it. Reading that creates nothing, where asking the
// service's plugin would make a new service. The filter sees every event of
// the host's thread, so it is installed only while waiting.
class ServiceAnnouncement : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(QObject *service)>;

    explicit ServiceAnnouncement(Handler announced, QObject *parent = nullptr);
    ~ServiceAnnouncement() override;

    // The service the application object names; null while there is none.
    static QObject *service();

    // Calls the handler at once when a service is announced, else once one is.
    void wait();
    void stop();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Q_DISABLE_COPY(ServiceAnnouncement)

    Handler m_announced;
    bool m_waiting = false;
};

#endif // SERVICEANNOUNCEMENT_H
