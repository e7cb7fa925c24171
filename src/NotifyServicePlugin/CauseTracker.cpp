#include "CauseTracker.h"

#include <QByteArray>
#include <QStringList>

#include "TraceLog.h"
#include "TrafficLine.h"

namespace {

const char kEnvironment[] = "NOTIFY_LOOP_CHECK";

// A chain named with no repeat in it is cut after this many handlings.
const int kShownWithoutRepeat = 8;

QString msgLoop(const QString &chain, int depth)
{
    return QStringLiteral("A chain of notifications goes round: %1 (depth %2); nothing is "
                          "stopped or dropped")
        .arg(chain)
        .arg(depth);
}

} // namespace

qint64 CauseTracker::s_lastId = 0;

CauseTracker::CauseTracker() = default;

bool CauseTracker::warningFromEnvironment()
{
    const QByteArray value = qgetenv(kEnvironment);
    if (value.isEmpty() || value == "0")
        return false;
    if (value == "1")
        return true;
    // The value is outside input: quoted into the text, never the format.
    const QString shown = TrafficLine::quote(QString::fromLocal8Bit(value.left(64)));
    qCWarning(notifyWarnings, "%s",
              QStringLiteral("%1=%2 is neither 1 nor 0; the loop warning stays off")
                  .arg(QLatin1String(kEnvironment), shown)
                  .toUtf8()
                  .constData());
    return false;
}

void CauseTracker::allocate()
{
    m_nodes.resize(kRemembered);
}

QString CauseTracker::chain(qint64 id) const
{
    struct Step
    {
        QString receiver;
        int eventId;
    };
    // Newest first, as the causes lead.
    std::vector<Step> steps;
    const Node *node = find(id);
    const int eventId = node ? node->eventId : 0;
    bool complete = true;
    while (node) {
        steps.push_back({node->receiver, node->eventId});
        if (steps.size() >= size_t(DepthCap) || node->cause == 0) {
            complete = node->cause == 0;
            break;
        }
        const Node *operation = find(node->cause);
        if (operation && operation->isOperation() && operation->cause == 0)
            break;
        node = parentHandling(node->cause);
        complete = node != nullptr;
    }
    QStringList shown;
    if (!complete)
        shown.append(QStringLiteral("..."));
    bool repeated = false;
    for (auto step = steps.rbegin(); step != steps.rend() && !repeated; ++step) {
        for (auto earlier = steps.rbegin(); earlier != step; ++earlier) {
            if (earlier->receiver == step->receiver && earlier->eventId == step->eventId)
                repeated = true;
        }
        QString text = step->receiver;
        if (step->eventId != eventId)
            text += QStringLiteral(" (event %1)").arg(step->eventId);
        shown.append(text);
        if (!repeated && shown.size() >= kShownWithoutRepeat && step + 1 != steps.rend())
            repeated = true;
    }
    return shown.join(QLatin1String(" -> ")) + QStringLiteral(" ... on event %1").arg(eventId);
}

QString CauseTracker::chainOf(const QString &receiver, int eventId)
{
    return QStringLiteral("%1 ... on event %2").arg(receiver).arg(eventId);
}

void CauseTracker::warnLoop(const QString &chain, int depth)
{
    // The names are arguments, never part of the format.
    qCWarning(notifyLoop, "%s", qUtf8Printable(msgLoop(chain, depth)));
}
