#ifndef SCENARIOPARSER_H
#define SCENARIOPARSER_H

#include <QList>
#include <QString>
#include <QStringList>

#include "ScenarioCommand.h"

// Reads the scenario language: one command per line, '#' starts a comment,
// a NAME in double quotes may hold spaces and "" is the empty name. Every
// line is checked; each bad one gives an error "FILE:LINE: message".
class ScenarioParser
{
public:
    explicit ScenarioParser(const QString &fileName);

    // False when any line is bad; commands() then holds only the good ones.
    bool parse(const QString &text);

    QList<ScenarioCommand> commands() const;
    QStringList errors() const;

    // A name as the scenario language writes it: quoted when it is empty or
    // holds a space or a '#'.
    static QString quoted(const QString &pluginName);

private:
    void parseLine(const QString &line, int lineNumber);
    void addError(int lineNumber, const QString &message);

    QString m_fileName;
    QList<ScenarioCommand> m_commands;
    QStringList m_errors;
};

#endif // SCENARIOPARSER_H
