#ifndef NOTIFYHOST_RUNRECORDER_H
#define NOTIFYHOST_RUNRECORDER_H

#include <QFile>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "NotifyTraffic.h"
#include "RunRecord.h"

class QObject;

namespace NotifyHost {
namespace Internal {

// Keeps what a run does in a RunRecord: the commands it is told of, and the
// deliveries each service it watches makes. With a file open, writes each
// entry there as well, as it comes (--record).
class RunRecorder : public INotifyTrafficObserver
{
public:
    RunRecorder();
    ~RunRecorder() override;

    // The file is replaced; the header is written with the first service.
    bool open(const QString &path, QString *error);
    // A new service, before anyone uses it; the plugin files go into the
    // header of a file not yet begun.
    void watch(QObject *service, const QStringList &pluginFiles);
    void commandRan(const ScenarioCommand &command, const QString &result);
    // Writes the end line and closes the file; false, with *error, when a
    // write failed on the way.
    bool finish(QString *error);

    const RunRecord &record() const { return m_record; }

    void OnTraffic(const NotifyTrafficEvent &event) override;

private:
    Q_DISABLE_COPY(RunRecorder)

    void write(const QString &line);

    RunRecord m_record;
    QFile m_file;
    bool m_begun = false;
    QPointer<QObject> m_service;
    // Operations made through a poster, by id: their thread.
    QHash<qint64, quint64> m_producers;
};

} // namespace Internal
} // namespace NotifyHost

#endif // NOTIFYHOST_RUNRECORDER_H
