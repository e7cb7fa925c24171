#ifndef TRAFFICJSON_H
#define TRAFFICJSON_H

#include <QByteArray>
#include <QString>

#include "NotifyTraffic.h"

// A traffic event as one JSON object on one line, for tools: every field is
// always there, with the text line's names; a null name, an unknown wait and
// an empty reason are null.
// {"type":"traffic","kind":"deliver-post","outcome":"done","plugin":"Logger",
//  "event":3,"p1":10,"p2":20,"result":0,"queued_us":57,"reason":null,"time":...}
class TrafficJson
{
public:
    static QString format(const NotifyTrafficEvent &event);
    // Reads what format wrote, strictly: a line of another type, or with a
    // field missing or of the wrong type, is an error described in *error
    // when given. *event is only written on success.
    static bool parse(const QByteArray &line, NotifyTrafficEvent *event, QString *error = nullptr);

private:
    TrafficJson() = delete;
};

#endif // TRAFFICJSON_H
