#include "RunRecorder.h"

#include "INotifyInspector.h"
#include "TrafficJson.h"

namespace NotifyHost {
namespace Internal {

RunRecorder::RunRecorder() = default;

RunRecorder::~RunRecorder()
{
    // The service may outlive the recorder when the host keeps it.
    if (auto *inspector = qobject_cast<INotifyInspector *>(m_service.data()))
        inspector->RemoveTrafficObserver(this);
}

bool RunRecorder::open(const QString &path, QString *error)
{
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = m_file.errorString();
        return false;
    }
    return true;
}

void RunRecorder::watch(QObject *service, const QStringList &pluginFiles)
{
    if (!m_begun) {
        m_begun = true;
        write(RunRecord::headerLine(pluginFiles));
    }
    // A destroy took the old service and its observers with it.
    m_service = service;
    if (auto *inspector = qobject_cast<INotifyInspector *>(service))
        inspector->AddTrafficObserver(this);
}

void RunRecorder::commandRan(const ScenarioCommand &command, const QString &result)
{
    // Times in OnNotify: they differ from run to run by nature.
    if (command.kind == ScenarioCommand::Stats)
        return;
    if (m_record.addCommand(command, result))
        write(RunRecord::commandLine(command, result));
}

// A delivery names the operation that queued it as its cause; made through
// a poster, that operation named its thread, which the delivery carries in
// the recording: a poster keeps its own records in order, not those of
// others.
void RunRecorder::OnTraffic(const NotifyTrafficEvent &event)
{
    if (event.producerThread != 0 && event.outcome == NotifyTrafficEvent::Done) {
        if (m_producers.size() < RunRecord::MaxEntries)
            m_producers.insert(event.id, event.producerThread);
        return;
    }
    if (!RunRecord::isDelivery(event))
        return;
    NotifyTrafficEvent delivery = event;
    // A post is delivered once; a broadcast or a push to each receiver.
    delivery.producerThread = event.kind == NotifyTrafficEvent::DeliverPost
        ? m_producers.take(event.cause)
        : m_producers.value(event.cause);
    if (m_record.addDelivery(delivery))
        write(TrafficJson::format(delivery));
}

bool RunRecorder::finish(QString *error)
{
    if (!m_file.isOpen())
        return true;
    write(RunRecord::endLine(int(m_record.commands().size()), int(m_record.deliveries().size())));
    const bool written = m_file.error() == QFileDevice::NoError && m_file.flush();
    if (!written)
        *error = m_file.errorString();
    else if (m_record.overflow() > 0)
        *error = QStringLiteral("the run made more than %1 commands and deliveries; the "
                                "recording holds the first of them").arg(RunRecord::MaxEntries);
    m_file.close();
    return written && m_record.overflow() == 0;
}

void RunRecorder::write(const QString &line)
{
    if (m_file.isOpen())
        m_file.write(line.toUtf8() + '\n');
}

} // namespace Internal
} // namespace NotifyHost
