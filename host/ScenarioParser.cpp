#include "ScenarioParser.h"

#include <climits>

#include "ScenarioReader.h"
#include "TextEscape.h"

namespace NotifyHost {

namespace {

struct Syntax
{
    const char *keyword;
    ScenarioCommand::Kind kind;
    // The host's own commands take at most a name that may be left out;
    // what an operation takes is its kind's.
    bool nameOptional;
    const char *usage;
    const char *summary;
};

const Syntax kSyntax[] = {
    {"subscribe", ScenarioCommand::Subscribe, false, "subscribe NAME EVENT",
     "Subscribe: pushes of EVENT reach NAME"},
    {"unsubscribe", ScenarioCommand::UnSubscribe, false, "unsubscribe NAME EVENT",
     "UnSubscribe"},
    {"send", ScenarioCommand::Send, false, "send NAME EVENT P1 P2",
     "SendNotify at once: the receiver's result, -1 if none"},
    {"post", ScenarioCommand::Post, false, "post NAME EVENT P1 P2",
     "PostNotify, queued for NAME"},
    {"broadcast", ScenarioCommand::Broadcast, false, "broadcast EVENT P1 P2",
     "BroadcastNotify, queued for every plugin"},
    {"push", ScenarioCommand::Push, false, "push EVENT P1 P2",
     "PushNotify, queued for the subscribers of EVENT"},
    {"wait", ScenarioCommand::Wait, false, "wait",
     "deliver everything queued so far (gives up after 5 s)"},
    {"waitfor", ScenarioCommand::WaitFor, false, "waitfor NAME EVENT [MS]",
     "until NAME is delivered EVENT, from any thread (gives up after MS, 5000)"},
    {"stop", ScenarioCommand::Stop, false, "stop",
     "StopThread: nothing queued afterwards is delivered"},
    {"destroy", ScenarioCommand::Destroy, false, "destroy",
     "OnDestroy: the service and every subscription go"},
    {"plugins", ScenarioCommand::Plugins, false, "plugins", "the registered plugin names"},
    {"subscriptions", ScenarioCommand::Subscriptions, true, "subscriptions [NAME]",
     "every NAME:EVENT subscribed, in push order, or those of NAME"},
    {"pending", ScenarioCommand::Pending, false, "pending",
     "what waits in each queue, the worker's state, whether a run is on its way"},
    {"stats", ScenarioCommand::Stats, false, "stats",
     "the delivery statistics, one line per receiver, kind and event"},
    {"threadpost", ScenarioCommand::ThreadPost, false, "threadpost THREADS COUNT NAME EVENT",
     "each of THREADS threads posts COUNT records to NAME through a poster"},
};

// waitfor's default and longest wait.
const int kDefaultWaitForMs = 5000;
const int kMaxWaitForMs = 600000;

// threadpost's bounds: enough to load the service, not the machine.
const int kMaxPostThreads = 64;
const int kMaxThreadPosts = 10000000;

bool takesName(const Syntax &syntax)
{
    const TrafficKind *operation = ScenarioCommand::operation(syntax.kind);
    return operation ? operation->takesPlugin : syntax.nameOptional;
}

int numberCount(const Syntax &syntax)
{
    const TrafficKind *operation = ScenarioCommand::operation(syntax.kind);
    return operation ? operation->valueCount : 0;
}

// The match is exact and case-sensitive, so "Send" is an unknown command.
const Syntax *findSyntax(const QString &keyword)
{
    for (const Syntax &syntax : kSyntax) {
        if (keyword == QLatin1String(syntax.keyword))
            return &syntax;
    }
    return nullptr;
}

// Splits a line into words up to a '#' outside quotes. A word in double
// quotes may hold spaces and '#'; "" is an empty, not a null, word.
bool splitWords(const QString &line, QStringList *words, QString *error)
{
    int i = 0;
    const int size = line.size();
    while (i < size) {
        const QChar c = line.at(i);
        if (c.isSpace()) {
            ++i;
        } else if (c == QLatin1Char('#')) {
            break;
        } else if (c == QLatin1Char('"')) {
            // There are no escapes inside quotes: a backslash is an ordinary character, and the
            // next double quote always ends the word.
            const int close = line.indexOf(QLatin1Char('"'), i + 1);
            if (close < 0) {
                *error = QStringLiteral("unterminated quote");
                return false;
            }
            words->append(QString(line.constData() + i + 1, close - i - 1));
            i = close + 1;
            // A quoted word must stand alone: "A"5 is an error, while "A"#note is the word A
            // followed by a comment.
            if (i < size && !line.at(i).isSpace() && line.at(i) != QLatin1Char('#')) {
                *error = QStringLiteral("expected a space after the closing quote");
                return false;
            }
        } else {
            const int start = i;
            while (i < size && !line.at(i).isSpace() && line.at(i) != QLatin1Char('#')
                   && line.at(i) != QLatin1Char('"'))
                ++i;
            // Catches a quote in the middle of a bare word, such as ab"c", which would otherwise
            // be split into two words.
            if (i < size && line.at(i) == QLatin1Char('"')) {
                *error = QStringLiteral("a quote may only begin a name");
                return false;
            }
            words->append(line.mid(start, i - start));
        }
    }
    return true;
}

// An ASCII digit's value, or -1.
int digitValue(ushort c, bool hex)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    const ushort lower = c | 0x20;
    if (hex && lower >= 'a' && lower <= 'f')
        return lower - 'a' + 10;
    return -1;
}

// A decimal or 0x hex 32-bit integer, with an optional sign; nothing else,
// so that a leading zero never means octal. Leading zeros count toward
// neither the digits nor the range.
bool toNumber(const QString &word, int *number)
{
    const bool negative = word.startsWith(QLatin1Char('-'));
    const int sign = negative || word.startsWith(QLatin1Char('+')) ? 1 : 0;
    const bool hex = word.mid(sign, 2).compare(QLatin1String("0x"), Qt::CaseInsensitive) == 0;
    const int base = hex ? 16 : 10;
    const int first = sign + (hex ? 2 : 0);
    if (first >= word.size())
        return false;
    qint64 value = 0;
    for (int i = first; i < word.size(); ++i) {
        const int digit = digitValue(word.at(i).unicode(), hex);
        if (digit < 0)
            return false;
        value = value * base + digit;
        // One past the largest magnitude is enough to know it is too large.
        if (value > qint64(INT_MAX) + 1)
            return false;
    }
    if (negative)
        value = -value;
    if (value < INT_MIN || value > INT_MAX)
        return false;
    *number = int(value);
    return true;
}

} // namespace

ScenarioParser::ScenarioParser(const QString &fileName, int maxErrors)
    : m_fileName(TextEscape::echoed(fileName))
    , m_maxErrors(maxErrors)
{
}

// Good lines are kept even when others fail, so check the result before using commands(). Commands
// and errors add up over repeated calls, and an earlier error makes a later call return false as
// well.
bool ScenarioParser::parse(const QString &text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        ScenarioCommand command;
        if (take(lines.at(i), i + 1, &command) == Command)
            m_commands.append(command);
    }
    return m_errorCount == 0;
}

// The command is not added to commands(), so a long scenario can be run line by line without being
// held in memory. Length is tested first, and an overlong line is reported without being parsed.
ScenarioParser::LineKind ScenarioParser::parseLine(const ScenarioReader &reader,
                                                   ScenarioCommand *command)
{
    if (reader.isTooLong()) {
        addError(reader.lineNumber(), QStringLiteral("line longer than %1 bytes")
                                          .arg(ScenarioReader::MaxLineBytes));
        return Bad;
    }
    return take(reader.line(), reader.lineNumber(), command);
}

ScenarioParser::LineKind ScenarioParser::take(const QString &line, int lineNumber,
                                              ScenarioCommand *command)
{
    QString error;
    const LineKind kind = parseLine(line, command, &error);
    if (kind == Bad)
        addError(lineNumber, error);
    else if (kind == Command)
        command->line = lineNumber;
    return kind;
}

QList<ScenarioCommand> ScenarioParser::commands() const
{
    return m_commands;
}

QStringList ScenarioParser::errors() const
{
    return m_errors;
}

int ScenarioParser::errorCount() const
{
    return m_errorCount;
}

// With a limit of 10 and 13 errors, this gives the 10 stored lines and then "... and 3 more".
QStringList ScenarioParser::errorReport() const
{
    QStringList report = m_errors;
    if (m_errorCount > report.size())
        report.append(QStringLiteral("... and %1 more").arg(m_errorCount - report.size()));
    return report;
}

QStringList ScenarioParser::commandSummary()
{
    QStringList lines;
    // 22 is the length of the longest usage, "unsubscribe NAME EVENT". A longer one would not be
    // cut, but would push its summary out of the column.
    for (const Syntax &syntax : kSyntax)
        lines.append(QString::fromLatin1(syntax.usage).leftJustified(22) + QLatin1String("  ")
                     + QLatin1String(syntax.summary));
    return lines;
}

ScenarioParser::LineKind ScenarioParser::parseLine(const QString &line, ScenarioCommand *command,
                                                   QString *error)
{
    QStringList words;
    if (!splitWords(line, &words, error))
        return Bad;
    if (words.isEmpty())
        return Blank;

    const Syntax *syntax = findSyntax(words.first());
    if (!syntax) {
        *error = QStringLiteral("unknown command '%1'").arg(TextEscape::echoedToken(words.first()));
        return Bad;
    }
    if (syntax->kind == ScenarioCommand::ThreadPost)
        return parseThreadPost(words, command, error);
    if (syntax->kind == ScenarioCommand::WaitFor)
        return parseWaitFor(words, command, error);
    const int count = numberCount(*syntax);
    const bool nameGiven = takesName(*syntax)
        && !(syntax->nameOptional && words.size() == 1 + count);
    if (words.size() != 1 + int(nameGiven) + count) {
        *error = QStringLiteral("wrong number of arguments, expected '%1'")
                     .arg(QLatin1String(syntax->usage));
        return Bad;
    }

    ScenarioCommand parsed;
    parsed.kind = syntax->kind;
    parsed.text = words.first();
    int next = 1;
    if (nameGiven) {
        parsed.pluginName = words.at(next++);
        parsed.text += QLatin1Char(' ') + TextEscape::echoedName(parsed.pluginName);
    }
    int *const numbers[] = {&parsed.eventId, &parsed.param1, &parsed.param2};
    for (int n = 0; n < count; ++n) {
        const QString &word = words.at(next++);
        if (!toNumber(word, numbers[n])) {
            *error = QStringLiteral("'%1' is not a 32-bit integer").arg(TextEscape::echoedToken(word));
            return Bad;
        }
        parsed.text += QLatin1Char(' ') + QString::number(*numbers[n]);
    }
    *command = parsed;
    return Command;
}

// threadpost THREADS COUNT NAME EVENT: the one command whose name comes
// between its numbers.
ScenarioParser::LineKind ScenarioParser::parseThreadPost(const QStringList &words,
                                                         ScenarioCommand *command, QString *error)
{
    const Syntax *syntax = findSyntax(words.first());
    if (words.size() != 5) {
        *error = QStringLiteral("wrong number of arguments, expected '%1'")
                     .arg(QLatin1String(syntax->usage));
        return Bad;
    }
    ScenarioCommand parsed;
    parsed.kind = ScenarioCommand::ThreadPost;
    parsed.pluginName = words.at(3);
    const int word[] = {1, 2, 4};
    int *const numbers[] = {&parsed.param1, &parsed.param2, &parsed.eventId};
    for (int n = 0; n < 3; ++n) {
        if (!toNumber(words.at(word[n]), numbers[n])) {
            *error = QStringLiteral("'%1' is not a 32-bit integer")
                         .arg(TextEscape::echoedToken(words.at(word[n])));
            return Bad;
        }
    }
    if (parsed.param1 < 1 || parsed.param1 > kMaxPostThreads) {
        *error = QStringLiteral("THREADS must be 1 to %1").arg(kMaxPostThreads);
        return Bad;
    }
    if (parsed.param2 < 0 || parsed.param2 > kMaxThreadPosts) {
        *error = QStringLiteral("COUNT must be 0 to %1").arg(kMaxThreadPosts);
        return Bad;
    }
    parsed.text = QStringLiteral("threadpost %1 %2 ").arg(parsed.param1).arg(parsed.param2)
                  + TextEscape::echoedName(parsed.pluginName) + QLatin1Char(' ')
                  + QString::number(parsed.eventId);
    *command = parsed;
    return Command;
}

// waitfor NAME EVENT [MS]: the text always names the MS it waits.
ScenarioParser::LineKind ScenarioParser::parseWaitFor(const QStringList &words,
                                                      ScenarioCommand *command, QString *error)
{
    const Syntax *syntax = findSyntax(words.first());
    if (words.size() != 3 && words.size() != 4) {
        *error = QStringLiteral("wrong number of arguments, expected '%1'")
                     .arg(QLatin1String(syntax->usage));
        return Bad;
    }
    ScenarioCommand parsed;
    parsed.kind = ScenarioCommand::WaitFor;
    parsed.pluginName = words.at(1);
    parsed.param1 = kDefaultWaitForMs;
    int *const numbers[] = {&parsed.eventId, &parsed.param1};
    for (int n = 2; n < words.size(); ++n) {
        if (!toNumber(words.at(n), numbers[n - 2])) {
            *error = QStringLiteral("'%1' is not a 32-bit integer")
                         .arg(TextEscape::echoedToken(words.at(n)));
            return Bad;
        }
    }
    if (parsed.param1 < 0 || parsed.param1 > kMaxWaitForMs) {
        *error = QStringLiteral("MS must be 0 to %1").arg(kMaxWaitForMs);
        return Bad;
    }
    parsed.text = QStringLiteral("waitfor ") + TextEscape::echoedName(parsed.pluginName)
                  + QLatin1Char(' ') + QString::number(parsed.eventId) + QLatin1Char(' ')
                  + QString::number(parsed.param1);
    *command = parsed;
    return Command;
}

// The count goes on rising after the list is full, which is how parse() and errorReport() learn of
// errors that were not stored.
void ScenarioParser::addError(int lineNumber, const QString &message)
{
    ++m_errorCount;
    if (m_maxErrors >= 0 && m_errors.size() >= m_maxErrors)
        return;
    m_errors.append(m_fileName + QLatin1Char(':') + QString::number(lineNumber)
                    + QLatin1String(": ") + message);
}

} // namespace NotifyHost
