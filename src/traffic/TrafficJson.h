#ifndef TRAFFICJSON_H
#define TRAFFICJSON_H

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include "NotifyTraffic.h"

// A traffic event as one JSON object on one line, for tools: every field is
// always there, with the text line's names; a null name, an unknown wait and
// an empty reason are null, and so is an unknown handler time. Only
// "thread" (before "time") is left out but for an operation made through a
// poster. "time_us" is 0 where the event was not timed. A tool that knows
// what caused the event adds "source" (the command under way) at the end.
// {"type":"traffic","kind":"deliver-post","outcome":"done","plugin":"Logger",
//  "event":3,"p1":10,"p2":20,"result":0,"queued_us":57,"reason":null,"id":12,"cause":11,
//  "time":...,"time_us":...,"handler_us":4}
class TrafficJson
{
public:
    static QString format(const NotifyTrafficEvent &event, const QString &source = QString());

    // Reads one object as format writes it, and as notify-monitor exported
    // events before it wrote this form ("eventId", "param1", "param2",
    // "queuedUs", "timeMs", kinds spelt with spaces). Fields it leaves out
    // take their defaults; anything present must have its type and range.
    // *event (and *source, when given) are only written on success.
    static bool parse(const QByteArray &line, NotifyTrafficEvent *event, QString *source = nullptr,
                      QString *error = nullptr);
    static bool parse(const QJsonObject &object, NotifyTrafficEvent *event, QString *source = nullptr,
                      QString *error = nullptr);

private:
    TrafficJson() = delete;
};

#endif // TRAFFICJSON_H
