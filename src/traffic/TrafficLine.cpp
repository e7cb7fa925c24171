#include "TrafficLine.h"

#include "TextEscape.h"
#include "TrafficKind.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

namespace {

using Outcome = NotifyTrafficEvent::Outcome;

struct DeliveryText
{
    NotifyTrafficEvent::Kind kind;
    const char *text;
};

// The kinds that call a receiver, as a slow call's delivery field names them.
const DeliveryText kDeliveries[] = {
    {NotifyTrafficEvent::Send, "send"},
    {NotifyTrafficEvent::DeliverPost, "post"},
    {NotifyTrafficEvent::DeliverBroadcast, "broadcast"},
    {NotifyTrafficEvent::DeliverPush, "push"},
};

struct OutcomeText
{
    Outcome outcome;
    const char *text;
};

const OutcomeText kOutcomes[] = {
    {NotifyTrafficEvent::Done, "done"},
    {NotifyTrafficEvent::Refused, "refused"},
    {NotifyTrafficEvent::Threw, "threw"},
    {NotifyTrafficEvent::Running, "running"},
};

// Null for a value the table does not name.
const char *outcomeText(Outcome outcome)
{
    for (const OutcomeText &o : kOutcomes) {
        if (o.outcome == outcome)
            return o.text;
    }
    return nullptr;
}

const DeliveryText *findDelivery(const QString &word)
{
    const auto found = std::find_if(std::begin(kDeliveries), std::end(kDeliveries),
                                    [&](const DeliveryText &d) { return word == QLatin1String(d.text); });
    return found == std::end(kDeliveries) ? nullptr : found;
}

// " key=value", the number written without a temporary string.
void appendField(QString &out, const char *key, qint64 value)
{
    // Filled from the back, as digits come out lowest first. A space, '=', a sign and 19 digits
    // take 22 characters, which leaves 18 for the key; the longest in use, queued_us, has 9.
    char text[40];
    char *end = text + sizeof text;
    char *p = end;
    // Negating as unsigned also works for the lowest qint64, whose magnitude of
    // 9223372036854775808 has no signed counterpart.
    quint64 magnitude = value < 0 ? 0 - quint64(value) : quint64(value);
    // The body runs at least once, so that 0 is written as one digit.
    do {
        *--p = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0)
        *--p = '-';
    *--p = '=';
    const size_t keySize = strlen(key);
    p -= keySize;
    memcpy(p, key, keySize);
    *--p = ' ';
    out += QLatin1String(p, int(end - p));
}

void appendQuoted(QString &out, const QString &text);

void appendQuotedField(QString &out, const char *key, const QString &value)
{
    out += QLatin1Char(' ');
    out += QLatin1String(key);
    out += QLatin1Char('=');
    appendQuoted(out, value);
}

// Printable ASCII but the two characters that are escaped: the common case,
// told without a look at the character tables.
bool plainAscii(ushort unit)
{
    return unit >= 0x20 && unit < 0x7f && unit != '"' && unit != '\\';
}

void appendQuoted(QString &out, const QString &text)
{
    out += QLatin1Char('"');
    const QChar *units = text.constData();
    const int size = int(text.size());
    int i = 0;
    while (i < size) {
        int run = i;
        while (run < size && plainAscii(units[run].unicode()))
            ++run;
        if (run > i) {
            out.append(units + i, run - i);
            i = run;
            continue;
        }
        const QChar c = units[i++];
        if (TextEscape::appendShort(out, c.unicode()))
            continue;
        if (c.isHighSurrogate() && i < size && units[i].isLowSurrogate()) {
            const QChar low = units[i++];
            if (TextEscape::mustEscape(QChar::surrogateToUcs4(c, low))) {
                TextEscape::appendUnit(out, c.unicode());
                TextEscape::appendUnit(out, low.unicode());
            } else {
                out += c;
                out += low;
            }
            continue;
        }
        if (TextEscape::mustEscape(c.unicode()))
            TextEscape::appendUnit(out, c.unicode());
        else
            out += c;
    }
    out += QLatin1Char('"');
}

// Reads the grammar's pieces from the front of a line.
class Reader
{
public:
    // Only a reference to the text is kept, so the string must outlive the reader.
    explicit Reader(const QString &text)
        : m_text(text)
    {
    }

    bool atEnd() const { return m_pos >= m_text.size(); }
    QString error() const { return m_error; }

    bool fail(const QString &what)
    {
        // The first failure wins, so a caller that fails again cannot hide the more exact message.
        // Columns count from 1.
        if (m_error.isEmpty())
            m_error = QStringLiteral("column %1: %2").arg(m_pos + 1).arg(what);
        return false;
    }

    bool take(QChar c)
    {
        if (atEnd() || m_text.at(m_pos) != c)
            return fail(QStringLiteral("expected '%1'").arg(c));
        ++m_pos;
        return true;
    }

    // Lower-case letters, '-' and '_'.
    QString word()
    {
        // Digits are taken as well, since p1 and p2 contain one. With no match the word is empty
        // and no error is set; the caller's table lookup then refuses it.
        const int start = m_pos;
        while (!atEnd()) {
            const QChar c = m_text.at(m_pos);
            if (!(c >= QLatin1Char('a') && c <= QLatin1Char('z')) && c != QLatin1Char('-')
                && c != QLatin1Char('_') && !(c >= QLatin1Char('0') && c <= QLatin1Char('9')))
                break;
            ++m_pos;
        }
        return m_text.mid(start, m_pos - start);
    }

    bool integer(qint64 min, qint64 max, qint64 *value)
    {
        const bool negative = !atEnd() && m_text.at(m_pos) == QLatin1Char('-');
        if (negative && min >= 0)
            return fail(QStringLiteral("negative number"));
        if (negative)
            ++m_pos;
        const int start = m_pos;
        quint64 magnitude = 0;
        const quint64 limit = negative ? quint64(-(min + 1)) + 1 : quint64(max);
        while (!atEnd() && m_text.at(m_pos).isDigit() && m_text.at(m_pos).unicode() < 128) {
            const quint64 digit = quint64(m_text.at(m_pos).unicode() - '0');
            if (magnitude > (limit - digit) / 10)
                return fail(QStringLiteral("number out of range"));
            magnitude = magnitude * 10 + digit;
            ++m_pos;
        }
        if (m_pos == start)
            return fail(QStringLiteral("expected a number"));
        if ((m_text.at(start) == QLatin1Char('0') && m_pos - start > 1) || (negative && magnitude == 0))
            return fail(QStringLiteral("number not in its shortest form"));
        *value = negative ? qint64(0 - magnitude) : qint64(magnitude);
        return true;
    }

    bool quoted(QString *value)
    {
        const int start = m_pos;
        if (!take(QLatin1Char('"')))
            return false;
        QString text(QLatin1String("")); // "" is an empty name, not a null one
        for (;;) {
            if (atEnd())
                return fail(QStringLiteral("unterminated quoted text"));
            const QChar c = m_text.at(m_pos++);
            if (c == QLatin1Char('"'))
                break;
            if (c != QLatin1Char('\\')) {
                text += c;
                continue;
            }
            if (!escape(&text))
                return false;
        }
        // Only the one spelling that quote() writes is accepted.
        if (TrafficLine::quote(text) != m_text.mid(start, m_pos - start)) {
            m_pos = start;
            return fail(QStringLiteral("quoted text not escaped as written"));
        }
        *value = text;
        return true;
    }

private:
    // Called with the backslash already taken; appends one UTF-16 unit to the text.
    bool escape(QString *text)
    {
        if (atEnd())
            return fail(QStringLiteral("unterminated escape"));
        const QChar c = m_text.at(m_pos++);
        switch (c.unicode()) {
        case '"':
        case '\\':
            *text += c;
            return true;
        case 'n':
            *text += QLatin1Char('\n');
            return true;
        case 'r':
            *text += QLatin1Char('\r');
            return true;
        case 't':
            *text += QLatin1Char('\t');
            return true;
        case 'u':
            break;
        default:
            // Steps back so that the message gives the column of the unknown letter.
            --m_pos;
            return fail(QStringLiteral("unknown escape"));
        }
        if (m_pos + 4 > m_text.size())
            return fail(QStringLiteral("short \\u escape"));
        bool ok = false;
        // Lower-case hex digits pass here but fail the comparison in quoted, as the writer uses
        // upper case.
        const uint unit = m_text.mid(m_pos, 4).toUInt(&ok, 16);
        if (!ok)
            return fail(QStringLiteral("bad \\u escape"));
        m_pos += 4;
        *text += QChar(ushort(unit));
        return true;
    }

    const QString &m_text;
    int m_pos = 0;
    QString m_error;
};

// The optional fields, in the order a line holds them.
enum Field { PluginField, EventField, Param1Field, Param2Field, ResultField, QueuedField,
             ReasonField, DeliveryField, ElapsedField, IdField, CauseField, ThreadField,
             TimeField, TimeUsField, HandlerField, FieldCount };
const char *const kFieldNames[FieldCount] = {"plugin", "event", "p1", "p2", "result",
                                             "queued_us", "reason", "delivery", "elapsed_ms",
                                             "id", "cause", "thread", "time",
                                             "time_us", "handler_us"};

bool readField(Reader &reader, Field field, NotifyTrafficEvent *event)
{
    const qint64 intMin = std::numeric_limits<int>::min();
    const qint64 intMax = std::numeric_limits<int>::max();
    const qint64 longMin = std::numeric_limits<qint64>::min();
    const qint64 longMax = std::numeric_limits<qint64>::max();
    qint64 value = 0;
    switch (field) {
    case PluginField:
        return reader.quoted(&event->pluginName);
    case ReasonField:
        return reader.quoted(&event->reason);
    case QueuedField:
        return reader.integer(longMin, longMax, &event->queuedUs);
    case ElapsedField:
        return reader.integer(longMin, longMax, &event->elapsedMs);
    case DeliveryField: {
        if (!TrafficLine::deliveryOf(reader.word(), &event->delivery))
            return reader.fail(QStringLiteral("unknown delivery"));
        return true;
    }
    case TimeField:
        return reader.integer(longMin, longMax, &event->timeMs);
    case TimeUsField:
        return reader.integer(longMin, longMax, &event->timeUs);
    case HandlerField:
        return reader.integer(longMin, longMax, &event->handlerUs);
    case IdField:
        return reader.integer(0, longMax, &event->id);
    case CauseField:
        return reader.integer(0, longMax, &event->cause);
    case ThreadField:
        if (!reader.integer(0, longMax, &value))
            return false;
        event->producerThread = quint64(value);
        return true;
    case EventField:
    case Param1Field:
    case Param2Field:
    case ResultField:
    case FieldCount:
        break;
    }
    if (!reader.integer(intMin, intMax, &value))
        return false;
    int *target = field == EventField    ? &event->eventId
                  : field == Param1Field ? &event->param1
                  : field == Param2Field ? &event->param2
                                         : &event->result;
    *target = int(value);
    return true;
}

bool readLine(Reader &reader, NotifyTrafficEvent *event)
{
    const TrafficKind *knownKind = TrafficKind::find(reader.word());
    if (!knownKind)
        return reader.fail(QStringLiteral("unknown kind"));
    event->kind = knownKind->kind;
    if (!reader.take(QLatin1Char(' ')))
        return false;
    const QString outcome = reader.word();
    const auto knownOutcome = std::find_if(std::begin(kOutcomes), std::end(kOutcomes),
                                           [&](const OutcomeText &o) { return outcome == QLatin1String(o.text); });
    if (knownOutcome == std::end(kOutcomes))
        return reader.fail(QStringLiteral("unknown outcome"));
    event->outcome = knownOutcome->outcome;

    int next = 0;
    while (!reader.atEnd()) {
        if (!reader.take(QLatin1Char(' ')))
            return false;
        const QString key = reader.word();
        int field = next;
        while (field < FieldCount && key != QLatin1String(kFieldNames[field]))
            ++field;
        if (field == FieldCount)
            return reader.fail(QStringLiteral("unknown, repeated or misplaced field"));
        if (!reader.take(QLatin1Char('=')) || !readField(reader, Field(field), event))
            return false;
        next = field + 1;
    }
    return true;
}

} // namespace

QString TrafficLine::kindName(NotifyTrafficEvent::Kind kind)
{
    if (const TrafficKind *known = TrafficKind::find(kind))
        return QLatin1String(known->name);
    return QStringLiteral("kind-%1").arg(int(kind));
}

QString TrafficLine::deliveryName(NotifyTrafficEvent::Kind kind)
{
    for (const DeliveryText &d : kDeliveries) {
        if (d.kind == kind)
            return QLatin1String(d.text);
    }
    return kindName(kind);
}

bool TrafficLine::deliveryOf(const QString &name, NotifyTrafficEvent::Kind *kind)
{
    const DeliveryText *delivery = findDelivery(name);
    if (!delivery)
        return false;
    *kind = delivery->kind;
    return true;
}

QString TrafficLine::outcomeName(NotifyTrafficEvent::Outcome outcome)
{
    if (const char *text = outcomeText(outcome))
        return QLatin1String(text);
    return QStringLiteral("outcome-%1").arg(int(outcome));
}

QString TrafficLine::quote(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    appendQuoted(out, text);
    return out;
}

QString TrafficLine::format(const NotifyTrafficEvent &event)
{
    QString line;
    // Room for every field of a short name, so that the line is built in one
    // allocation.
    line.reserve(160 + event.pluginName.size() + event.reason.size());
    // The names straight from their tables: a QString of each would cost an
    // allocation per line.
    const TrafficKind *kind = TrafficKind::find(event.kind);
    if (kind)
        line += QLatin1String(kind->name);
    else
        line += kindName(event.kind);
    line += QLatin1Char(' ');
    if (const char *outcome = outcomeText(event.outcome))
        line += QLatin1String(outcome);
    else
        line += outcomeName(event.outcome);
    if (!event.pluginName.isNull())
        appendQuotedField(line, "plugin", event.pluginName);
    // A value that is no kind keeps every field.
    if (!kind || kind->hasEvent() || event.eventId != 0)
        appendField(line, "event", event.eventId);
    if (!kind || kind->hasParams() || event.param1 != 0 || event.param2 != 0) {
        appendField(line, "p1", event.param1);
        appendField(line, "p2", event.param2);
    }
    appendField(line, "result", event.result);
    if (event.queuedUs != -1)
        appendField(line, "queued_us", event.queuedUs);
    if (!event.reason.isEmpty())
        appendQuotedField(line, "reason", event.reason);
    if (event.kind == NotifyTrafficEvent::Slow || event.delivery != NotifyTrafficEvent::Send) {
        line += QLatin1String(" delivery=");
        line += deliveryName(event.delivery);
    }
    if (event.elapsedMs != -1)
        appendField(line, "elapsed_ms", event.elapsedMs);
    // Together or not at all: lines of a service without ids have neither.
    if (event.id != 0 || event.cause != 0) {
        appendField(line, "id", event.id);
        appendField(line, "cause", event.cause);
    }
    // Ids of the platform's threads: addresses or small numbers, never
    // beyond qint64.
    if (event.producerThread != 0)
        appendField(line, "thread", qint64(event.producerThread));
    appendField(line, "time", event.timeMs);
    // Only while watched: lines of a service without them end as before.
    if (event.timeUs != 0)
        appendField(line, "time_us", event.timeUs);
    if (event.handlerUs != -1)
        appendField(line, "handler_us", event.handlerUs);
    return line;
}

bool TrafficLine::parse(const QString &line, NotifyTrafficEvent *event, QString *error)
{
    Reader reader(line);
    // Filled apart from the caller's event, so a refused line leaves that one unchanged.
    NotifyTrafficEvent parsed;
    // The fields a line leaves out are those format() leaves out: an absent
    // plugin is a null name, an absent queued_us is -1.
    parsed.pluginName = QString();
    parsed.queuedUs = -1;
    bool ok = readLine(reader, &parsed);
    // Catches what readLine lets through, such as a post without its event field, which format
    // would write. The reader is at the end by then, so the column is one past the last character.
    if (ok && format(parsed) != line)
        ok = reader.fail(QStringLiteral("not as written: a field is missing or out of place"));
    if (!ok) {
        // The caller may pass null when the message is of no interest; event has no such test and
        // must point to an object.
        if (error)
            *error = reader.error();
        return false;
    }
    *event = parsed;
    return true;
}
