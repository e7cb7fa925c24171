#ifndef TRAFFICJSON_H
#define TRAFFICJSON_H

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

private:
    TrafficJson() = delete;
};

#endif // TRAFFICJSON_H
