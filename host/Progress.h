#ifndef NOTIFYHOST_PROGRESS_H
#define NOTIFYHOST_PROGRESS_H

#include <QElapsedTimer>
#include <QString>

namespace NotifyHost {
namespace Internal {

// How far a long run has got, for a person watching: shown on standard error
// once the run has taken more than a second, and only when that is a
// terminal, so that no log or pipe ever sees it.
class Progress
{
public:
    static constexpr qint64 ShowAfterMs = 1000;
    static constexpr qint64 RedrawEveryMs = 100;

    explicit Progress(bool enabled);
    ~Progress();

    // At line of total lines (0 while the total is not yet known); cheap
    // enough to call for every line.
    void step(const QString &what, int line, int total = 0);
    void end();

private:
    Q_DISABLE_COPY(Progress)

    bool m_enabled;
    bool m_shown = false;
    QElapsedTimer m_started;
    qint64 m_drawnAt = 0;
};

} // namespace Internal
} // namespace NotifyHost

#endif // NOTIFYHOST_PROGRESS_H
