#ifndef TRAFFICLINE_H
#define TRAFFICLINE_H

#include <QString>

#include "NotifyTraffic.h"

// One traffic event as one line of text, and back. The grammar is in the
// README ("Traffic"). Names and reasons come from outside: they are written
// quoted and escaped, so a line never holds a line break, a control
// character or invalid UTF-16, and parse(format(e)) gives e back exactly.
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
