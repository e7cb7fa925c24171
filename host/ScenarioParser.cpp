#include "ScenarioParser.h"

#include <algorithm>

namespace NotifyHost {

namespace {

struct Syntax
{
    const char *keyword;
    ScenarioCommand::Kind kind;
    bool takesName;
    int numberCount;
    // The name may be left out.
    bool nameOptional;
    const char *usage;
};

const Syntax kSyntax[] = {
    {"subscribe", ScenarioCommand::Subscribe, true, 1, false, "subscribe NAME EVENT"},
    {"unsubscribe", ScenarioCommand::UnSubscribe, true, 1, false, "unsubscribe NAME EVENT"},
    {"send", ScenarioCommand::Send, true, 3, false, "send NAME EVENT P1 P2"},
    {"post", ScenarioCommand::Post, true, 3, false, "post NAME EVENT P1 P2"},
    {"broadcast", ScenarioCommand::Broadcast, false, 3, false, "broadcast EVENT P1 P2"},
    {"push", ScenarioCommand::Push, false, 3, false, "push EVENT P1 P2"},
    {"wait", ScenarioCommand::Wait, false, 0, false, "wait"},
    {"stop", ScenarioCommand::Stop, false, 0, false, "stop"},
    {"destroy", ScenarioCommand::Destroy, false, 0, false, "destroy"},
    {"plugins", ScenarioCommand::Plugins, false, 0, false, "plugins"},
    {"subscriptions", ScenarioCommand::Subscriptions, true, 0, true, "subscriptions [NAME]"},
    {"pending", ScenarioCommand::Pending, false, 0, false, "pending"},
};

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
            const int close = line.indexOf(QLatin1Char('"'), i + 1);
            if (close < 0) {
                *error = QStringLiteral("unterminated quote");
                return false;
            }
            words->append(QString(line.constData() + i + 1, close - i - 1));
            i = close + 1;
            if (i < size && !line.at(i).isSpace() && line.at(i) != QLatin1Char('#')) {
                *error = QStringLiteral("expected a space after the closing quote");
                return false;
            }
        } else {
            const int start = i;
            while (i < size && !line.at(i).isSpace() && line.at(i) != QLatin1Char('#')
                   && line.at(i) != QLatin1Char('"'))
                ++i;
            if (i < size && line.at(i) == QLatin1Char('"')) {
                *error = QStringLiteral("a quote may only begin a name");
                return false;
            }
            words->append(line.mid(start, i - start));
        }
    }
    return true;
}

} // namespace

ScenarioParser::ScenarioParser(const QString &fileName)
    : m_fileName(fileName)
{
}

bool ScenarioParser::parse(const QString &text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        ScenarioCommand command;
        QString error;
        switch (parseLine(lines.at(i), &command, &error)) {
        case Command:
            command.line = i + 1;
            m_commands.append(command);
            break;
        case Bad:
            addError(i + 1, error);
            break;
        case Blank:
            break;
        }
    }
    return m_errors.isEmpty();
}

QList<ScenarioCommand> ScenarioParser::commands() const
{
    return m_commands;
}

QStringList ScenarioParser::errors() const
{
    return m_errors;
}

QString ScenarioParser::quoted(const QString &pluginName)
{
    const bool plain = !pluginName.isEmpty() && !pluginName.contains(QLatin1Char('#'))
        && std::none_of(pluginName.cbegin(), pluginName.cend(), [](QChar c) { return c.isSpace(); });
    return plain ? pluginName : QLatin1Char('"') + pluginName + QLatin1Char('"');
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
        *error = QStringLiteral("unknown command '%1'").arg(words.first());
        return Bad;
    }
    const bool nameGiven = syntax->takesName
        && !(syntax->nameOptional && words.size() == 1 + syntax->numberCount);
    if (words.size() != 1 + int(nameGiven) + syntax->numberCount) {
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
        parsed.text += QLatin1Char(' ') + quoted(parsed.pluginName);
    }
    int *const numbers[] = {&parsed.eventId, &parsed.param1, &parsed.param2};
    for (int n = 0; n < syntax->numberCount; ++n) {
        const QString &word = words.at(next++);
        bool ok = false;
        *numbers[n] = word.toInt(&ok);
        if (!ok) {
            *error = QStringLiteral("'%1' is not a 32-bit integer").arg(word);
            return Bad;
        }
        parsed.text += QLatin1Char(' ') + QString::number(*numbers[n]);
    }
    *command = parsed;
    return Command;
}

void ScenarioParser::addError(int lineNumber, const QString &message)
{
    m_errors.append(m_fileName + QLatin1Char(':') + QString::number(lineNumber)
                    + QLatin1String(": ") + message);
}

} // namespace NotifyHost
