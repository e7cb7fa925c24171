#include "Progress.h"

#include "Console.h"

namespace NotifyHost {
namespace Internal {

Progress::Progress(bool enabled)
    : m_enabled(enabled)
{
    m_started.start();
}

Progress::~Progress()
{
    end();
}

void Progress::step(const QString &what, int line, int total)
{
    if (!m_enabled)
        return;
    const qint64 now = m_started.elapsed();
    if (now < ShowAfterMs || (m_shown && now - m_drawnAt < RedrawEveryMs))
        return;
    QString text = QStringLiteral("notify-host: %1 line %2").arg(what, QString::number(line));
    if (total > 0)
        text += QStringLiteral(" of %1 (%2%)").arg(QString::number(total),
                                                   QString::number(qint64(line) * 100 / total));
    Console::progress(text);
    m_shown = true;
    m_drawnAt = now;
}

void Progress::end()
{
    if (!m_shown)
        return;
    Console::endProgress();
    m_shown = false;
}

} // namespace Internal
} // namespace NotifyHost
