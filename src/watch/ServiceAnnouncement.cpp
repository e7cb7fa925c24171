#include "ServiceAnnouncement.h"

#include <QCoreApplication>
#include <QEvent>
#include <QVariant>

#include "INotifyInspector.h"

ServiceAnnouncement::ServiceAnnouncement(Handler announced, QObject *parent)
    : QObject(parent), m_announced(std::move(announced))
{
}

ServiceAnnouncement::~ServiceAnnouncement()
{
    stop();
}

QObject *ServiceAnnouncement::service()
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return nullptr;
    return reinterpret_cast<QObject *>(
        quintptr(application->property(NOTIFY_SERVICE_PROPERTY).toULongLong()));
}

void ServiceAnnouncement::wait()
{
    if (QObject *announced = service()) {
        m_announced(announced);
        return;
    }
    QCoreApplication *application = QCoreApplication::instance();
    if (m_waiting || !application)
        return;
    application->installEventFilter(this);
    m_waiting = true;
}

void ServiceAnnouncement::stop()
{
    if (!m_waiting)
        return;
    if (QCoreApplication *application = QCoreApplication::instance())
        application->removeEventFilter(this);
    m_waiting = false;
}

bool ServiceAnnouncement::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::DynamicPropertyChange && watched == QCoreApplication::instance()
        && static_cast<QDynamicPropertyChangeEvent *>(event)->propertyName() == NOTIFY_SERVICE_PROPERTY) {
        if (QObject *announced = service())
            m_announced(announced);
    }
    return false;
}
