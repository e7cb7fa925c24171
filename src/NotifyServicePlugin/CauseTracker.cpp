#include "CauseTracker.h"

#include <QStringList>

namespace {

// Enough for a chain past the depth limit with a few thousand other events
// in between; older entries are overwritten.
const size_t kRemembered = 4096;
// A chain named with no repeat in it is cut after this many handlings.
const int kShownWithoutRepeat = 8;

} // namespace

qint64 CauseTracker::s_lastId = 0;

CauseTracker::CauseTracker() = default;

CauseTracker::Node &CauseTracker::slot(qint64 id)
{
    if (m_nodes.empty())
        m_nodes.resize(kRemembered);
    return m_nodes[size_t(id) % kRemembered];
}

const CauseTracker::Node *CauseTracker::find(qint64 id) const
{
    if (id <= 0 || m_nodes.empty())
        return nullptr;
    const Node &node = m_nodes[size_t(id) % kRemembered];
    return node.id == id ? &node : nullptr;
}

const CauseTracker::Node *CauseTracker::parentHandling(qint64 cause) const
{
    const Node *node = find(cause);
    // A delivery's cause is the operation that queued it, made inside the
    // handling wanted.
    if (node && node->receiver.isNull())
        node = find(node->cause);
    return node;
}

void CauseTracker::noteOperation(qint64 id, qint64 cause)
{
    Node &node = slot(id);
    node.id = id;
    node.cause = cause;
    node.receiver = QString();
    node.eventId = 0;
    node.repeats = 0;
}

int CauseTracker::noteHandling(qint64 id, qint64 cause, const QString &receiver, int eventId)
{
    const Node *parent = parentHandling(cause);
    const int repeats = parent && parent->eventId == eventId && parent->receiver == receiver
        ? qMin(parent->repeats + 1, int(DepthCap))
        : 1;
    Node &node = slot(id);
    node.id = id;
    node.cause = cause;
    // An empty name is a name: only an operation's is null. The name is
    // mostly the one the slot held already: no reference counts then.
    if (receiver.isNull())
        node.receiver = QLatin1String("");
    else if (!node.receiver.isSharedWith(receiver))
        node.receiver = receiver;
    node.eventId = eventId;
    node.repeats = repeats;
    return repeats;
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
        if (operation && operation->receiver.isNull() && operation->cause == 0)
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
