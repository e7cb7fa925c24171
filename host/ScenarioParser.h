#ifndef NOTIFYHOST_SCENARIOPARSER_H
#define NOTIFYHOST_SCENARIOPARSER_H

#include <QList>
#include <QString>
#include <QStringList>

#include "ScenarioCommand.h"

namespace NotifyHost {

class ScenarioReader;

// Reads the scenario language: one command per line, '#' starts a comment,
// a NAME in double quotes may hold spaces and "" is the empty name; numbers
// are decimal or 0x hex 32-bit integers. Every line is checked; each bad one
// gives an error "FILE:LINE: message". Echoed text is escaped and long
// tokens cut, as TextEscape::echoedToken() does.
class ScenarioParser
{
public:
    // What one line holds.
    enum LineKind { Blank, Command, Bad };

    // How many errors of one scenario a tool shows before it only counts.
    static constexpr int MaxErrorsShown = 20;

    // Keeps the first maxErrors errors (all of them when negative); every
    // one is counted.
    explicit ScenarioParser(const QString &fileName, int maxErrors = -1);

    // A whole text at once. False when any line is bad; commands() then
    // holds only the good ones.
    bool parse(const QString &text);

    // The reader's current line, its error kept as above. A Command fills
    // *command, its line number included. Nothing else is kept, so that a
    // scenario of any size is checked in bounded memory.
    LineKind parseLine(const ScenarioReader &reader, ScenarioCommand *command);

    // Reads one line on its own, as a console or a window does with a typed
    // one: a Command fills *command (but not its line number), a Bad line
    // sets *error to the message without file and line, a Blank one (empty
    // or a comment) neither.
    static LineKind parseLine(const QString &line, ScenarioCommand *command, QString *error);

    QList<ScenarioCommand> commands() const;
    QStringList errors() const;
    int errorCount() const;
    // The errors kept, then "... and N more" for those only counted.
    QStringList errorReport() const;

    // One line per command: its form and what it does.
    static QStringList commandSummary();

private:
    static LineKind parseThreadPost(const QStringList &words, ScenarioCommand *command,
                                    QString *error);
    static LineKind parseWaitFor(const QStringList &words, ScenarioCommand *command,
                                 QString *error);
    LineKind take(const QString &line, int lineNumber, ScenarioCommand *command);
    void addError(int lineNumber, const QString &message);

    QString m_fileName;
    int m_maxErrors;
    QList<ScenarioCommand> m_commands;
    QStringList m_errors;
    int m_errorCount = 0;
};

} // namespace NotifyHost

#endif // NOTIFYHOST_SCENARIOPARSER_H
