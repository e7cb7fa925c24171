#ifndef TRAFFICLINE_H
#define TRAFFICLINE_H

#include <QString>

#include "NotifyTraffic.h"

// One traffic event as one line of text, and back:
//
//   line    = kind " " outcome [" plugin=" text] [" event=" int]
//             [" p1=" int " p2=" int] " result=" int [" queued_us=" int]
//             [" reason=" text] [" delivery=" word] [" elapsed_ms=" int]
//             [" id=" count " cause=" count] [" thread=" count] " time=" int
//             [" time_us=" int] [" handler_us=" int]
//   int     = ["-"] digit {digit}, in its shortest form (no leading 0, no -0)
//   count   = an int that is not negative
//   text    = '"' {char | escape} '"'
//   escape  = \" \\ \n \r \t, or \uXXXX (one UTF-16 unit, hex digits 0-9 A-F)
//
// kindName() and outcomeName() give the words. \uXXXX is written for every
// character TextEscape::mustEscape() names and nothing else, so a line never
// holds a line break, a control character or invalid UTF-16, and
// parse(format(e)) gives e back exactly. A field left out is null (plugin),
// -1 (queued_us, elapsed_ms, handler_us) or 0 (event, p1, p2: written
// whenever not 0; id and cause: written together whenever either is not 0;
// thread, time_us).
class TrafficLine
{
public:
    static QString format(const NotifyTrafficEvent &event);
    // Strict: anything format cannot have written is an error, described in
    // *error when given. *event is only written on success.
    static bool parse(const QString &line, NotifyTrafficEvent *event, QString *error = nullptr);

    // "send", "deliver-push", ...; "done", "refused", "threw".
    static QString kindName(NotifyTrafficEvent::Kind kind);
    static QString outcomeName(NotifyTrafficEvent::Outcome outcome);
    // A kind that calls a receiver as a slow call names it: "send", "post",
    // "broadcast", "push".
    static QString deliveryName(NotifyTrafficEvent::Kind kind);
    // The kind that deliveryName calls name; false, *kind untouched, for none.
    static bool deliveryOf(const QString &name, NotifyTrafficEvent::Kind *kind);
    // text in double quotes, escaped as the grammar says.
    static QString quote(const QString &text);

private:
    TrafficLine() = delete;
};

#endif // TRAFFICLINE_H
