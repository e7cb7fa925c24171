#ifndef NOTIFYHOST_CHECKEDSCENARIO_H
#define NOTIFYHOST_CHECKEDSCENARIO_H

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "ScenarioParser.h"

class QFileDevice;
class QTemporaryFile;

namespace NotifyHost {

// A scenario from a file or a pipe, checked whole before any of it runs:
// one streaming pass checks every line, a second runs the commands, so that
// memory stays the same whatever its size. What cannot be read twice (a
// pipe) is kept in a temporary file during the first pass.
class CheckedScenario
{
public:
    enum Outcome {
        Done,
        CannotSpool,  // no temporary file for a source that cannot be read twice
        TooLarge,     // a source that cannot be read twice holds more than the spool limit
        ReadFailed,   // errorString() says why
        BadLines,     // errorReport() lists them; nothing ran
        Changed       // the run met a bad line the check did not: stopped at stoppedAt()
    };
    enum Pass { Checking, Running };

    // How far a pass has got: at line of total (0 while the total is not known).
    using Progress = std::function<void(Pass pass, int line, int total)>;
    using Execute = std::function<void(const ScenarioCommand &command)>;

    // name is what errors call the scenario ("FILE:LINE: ...").
    CheckedScenario(QFileDevice *source, const QString &name);
    ~CheckedScenario();

    // What a pipe or a device may hold at most, so that an endless one (a
    // producer that never stops, /dev/zero) ends the check instead of filling
    // the disk; a file is read twice and has no limit.
    static constexpr qint64 DefaultSpoolLimit = 256 * 1024 * 1024;
    void setSpoolLimit(qint64 bytes);

    void setProgress(Progress progress);

    // The first pass; Done when every line is good and the scenario is ready
    // to run.
    Outcome check();
    // The second pass: every command, in order, to execute.
    Outcome run(const Execute &execute);

    QStringList errorReport() const;
    // Why the scenario could not be read, kept or run whole.
    QString errorString() const;
    int stoppedAt() const;

private:
    Q_DISABLE_COPY(CheckedScenario)

    QFileDevice &secondPass();
    void step(Pass pass, int line, int total);

    QFileDevice *m_source;
    QString m_name;
    std::unique_ptr<QTemporaryFile> m_spool;
    ScenarioParser m_parser;
    Progress m_progress;
    qint64 m_spoolLimit = DefaultSpoolLimit;
    QString m_errorString;
    int m_lineCount = 0;
    int m_stoppedAt = 0;
};

} // namespace NotifyHost

#endif // NOTIFYHOST_CHECKEDSCENARIO_H
