#ifndef SCENARIOPARSER_H
#define SCENARIOPARSER_H

#include <QList>
#include <QString>
#include <QStringList>

#include "ScenarioCommand.h"

namespace NotifyHost {

// Reads the scenario language: one command per line, '#' starts a comment,
// a NAME in double quotes may hold spaces and "" is the empty name. Every
// line is checked; each bad one gives an error "FILE:LINE: message".
class ScenarioParser
{
public:
    explicit ScenarioParser(const QString &fileName);

    // What one line holds.
    enum LineKind { Blank, Command, Bad };

    // False when any line is bad; commands() then holds only the good ones.
    bool parse(const QString &text);

    // Reads one line on its own, as a console or a window does with a typed
    // one: a Command fills *command, a Bad line sets *error to the message
    // without file and line, a Blank one (empty or a comment) neither.
    static LineKind parseLine(const QString &line, ScenarioCommand *command, QString *error);

    QList<ScenarioCommand> commands() const;
    QStringList errors() const;

    // A name as the scenario language writes it: quoted when it is empty or
    // holds a space or a '#'.
    static QString quoted(const QString &pluginName);

private:
    void addError(int lineNumber, const QString &message);

    QString m_fileName;
    QList<ScenarioCommand> m_commands;
    QStringList m_errors;
};

} // namespace NotifyHost

#endif // SCENARIOPARSER_H
