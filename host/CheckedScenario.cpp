#include "CheckedScenario.h"

#include <QTemporaryFile>

#include "ScenarioReader.h"

namespace NotifyHost {

namespace {

QString msgTooLarge(qint64 limit)
{
    return QStringLiteral("larger than the spool limit of %1 bytes").arg(limit);
}

} // namespace

CheckedScenario::CheckedScenario(QFileDevice *source, const QString &name)
    : m_source(source)
    , m_name(name)
    , m_parser(name, ScenarioParser::MaxErrorsShown)
{
}

CheckedScenario::~CheckedScenario() = default;

QFileDevice &CheckedScenario::secondPass()
{
    if (m_spool)
        return *m_spool;
    return *m_source;
}

void CheckedScenario::setSpoolLimit(qint64 bytes)
{
    m_spoolLimit = bytes;
}

void CheckedScenario::setProgress(Progress progress)
{
    m_progress = std::move(progress);
}

void CheckedScenario::step(Pass pass, int line, int total)
{
    if (m_progress)
        m_progress(pass, line, total);
}

CheckedScenario::Outcome CheckedScenario::check()
{
    if (m_source->isSequential()) {
        m_spool.reset(new QTemporaryFile);
        if (!m_spool->open()) {
            m_errorString = m_spool->errorString();
            return CannotSpool;
        }
    }
    {
        ScenarioReader reader(m_source, m_spool.get());
        if (m_spool)
            reader.setByteLimit(m_spoolLimit);
        ScenarioCommand command;
        while (reader.next()) {
            m_parser.parseLine(reader, &command);
            step(Checking, reader.lineNumber(), 0);
        }
        m_lineCount = reader.lineNumber();
        if (reader.isOverLimit()) {
            m_errorString = msgTooLarge(m_spoolLimit);
            return TooLarge;
        }
    }
    // A read that fails half-way must not pass for the end of the scenario.
    const QFileDevice &failed = m_spool && m_spool->error() != QFileDevice::NoError ? *m_spool
                                                                                  : *m_source;
    if (failed.error() != QFileDevice::NoError) {
        m_errorString = failed.errorString();
        return ReadFailed;
    }
    if (m_parser.errorCount() > 0)
        return BadLines;
    QFileDevice &again = secondPass();
    if (!again.seek(0)) {
        m_errorString = again.errorString();
        return ReadFailed;
    }
    return Done;
}

CheckedScenario::Outcome CheckedScenario::run(const Execute &execute)
{
    ScenarioParser parser(m_name, ScenarioParser::MaxErrorsShown);
    ScenarioReader reader(&secondPass());
    ScenarioCommand command;
    while (reader.next()) {
        const ScenarioParser::LineKind kind = parser.parseLine(reader, &command);
        if (kind == ScenarioParser::Bad) {
            m_parser = parser;
            m_stoppedAt = reader.lineNumber();
            return Changed;
        }
        if (kind == ScenarioParser::Command)
            execute(command);
        step(Running, reader.lineNumber(), m_lineCount);
    }
    return Done;
}

QStringList CheckedScenario::errorReport() const
{
    return m_parser.errorReport();
}

QString CheckedScenario::errorString() const
{
    return m_errorString;
}

int CheckedScenario::stoppedAt() const
{
    return m_stoppedAt;
}

} // namespace NotifyHost
