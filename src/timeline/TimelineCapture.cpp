#include "TimelineCapture.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include "TimelineTrace.h"
#include "TrafficJson.h"
#include "TrafficLine.h"

namespace {

const char kRecordingNote[] =
    "a --record file holds only commands and the deliveries of queued records: causes "
    "outside it (operations, sends) are not drawn";

} // namespace

bool TimelineCapture::read(const QString &path, TimelineTrace *trace, QString *error)
{
    const QFileInfo info(path);
    if (!info.isFile()) {
        *error = info.exists() ? QStringLiteral("not a regular file") : QStringLiteral("no such file");
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    trace->setApplication(info.fileName());
    int number = 0;
    while (!file.atEnd()) {
        QByteArray line = file.readLine(MaxLineBytes + 2);
        ++number;
        if (line.size() > MaxLineBytes && !line.endsWith('\n')) {
            *error = QStringLiteral("line %1 is longer than %2 bytes").arg(number).arg(MaxLineBytes);
            return false;
        }
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            readLine(line, number, trace);
    }
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return false;
    }
    if (m_recording)
        trace->setNote(QLatin1String(kRecordingNote));
    return true;
}

void TimelineCapture::readLine(const QByteArray &line, int number, TimelineTrace *trace)
{
    const auto unreadable = [&] {
        if (m_unreadable++ == 0)
            m_firstUnreadable = number;
    };
    if (line.startsWith('#'))
        return;
    if (!line.startsWith('{')) {
        NotifyTrafficEvent event;
        if (TrafficLine::parse(QString::fromUtf8(line), &event))
            trace->add(event);
        else
            unreadable();
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(line);
    if (!document.isObject()) {
        unreadable();
        return;
    }
    const QJsonObject object = document.object();
    const QString type = object.value(QLatin1String("type")).toString();
    if (type == QLatin1String("hello")) {
        const QString application = object.value(QLatin1String("application")).toString();
        if (!application.isEmpty())
            trace->setApplication(application);
        return;
    }
    if (type == QLatin1String("recording")) {
        m_recording = true;
        return;
    }
    if (type == QLatin1String("dropped")) {
        trace->addLost(qint64(object.value(QLatin1String("count")).toDouble()));
        return;
    }
    // A monitor's export before it wrote "type" has a kind on each row.
    if (type != QLatin1String("traffic") && !(type.isEmpty() && object.contains(QLatin1String("kind"))))
        return;
    if (object.value(QLatin1String("kind")) == QLatin1String("command"))
        return;
    NotifyTrafficEvent event;
    if (TrafficJson::parse(object, &event))
        trace->add(event);
    else
        unreadable();
}
