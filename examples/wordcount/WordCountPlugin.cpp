#include "WordCountPlugin.h"

#include <QDir>

#include "INotifyPosterFactory.h"
#include "INotifyService.h"

WordCountPlugin::WordCountPlugin()
    : ExamplePlugin(QStringLiteral("WordCount"))
{
}

WordCountPlugin::~WordCountPlugin()
{
    stop();
}

int WordCountPlugin::OnNotify(int eventId, int param1, int param2)
{
    switch (eventId) {
    case StartEvent:
        return start();
    case WordCounter::ProgressEvent:
        report(QStringLiteral("%1%: %2 words so far").arg(param2).arg(param1));
        return 0;
    case WordCounter::DoneEvent:
        report(param2 < 0 ? QStringLiteral("cannot read %1").arg(m_fileName)
                          : QStringLiteral("done: %1 words in %2").arg(param1).arg(m_fileName));
        return 0;
    default:
        return 0;
    }
}

// The service is looked up afresh, as always: the host may have made a new
// one since the last count. The counter gets a poster of its own, and the
// plugin subscribes to the total, which the counter pushes.
int WordCountPlugin::start()
{
    if (m_counter && m_counter->isRunning())
        return 1;
    QObject *object = notifyServiceObject();
    auto *service = qobject_cast<INotifyService *>(object);
    auto *factory = qobject_cast<INotifyPosterFactory *>(object);
    const QString fileName = qEnvironmentVariable("NOTIFY_WORDCOUNT_FILE");
    if (!service || !factory || fileName.isEmpty()
        || !service->Subscribe(GetPluginName(), WordCounter::DoneEvent))
        return 2;
    QSharedPointer<INotifyPoster> poster = factory->CreatePoster();
    if (!poster)
        return 2;
    stop();
    m_fileName = QDir::toNativeSeparators(fileName);
    m_counter.reset(new WordCounter(fileName, GetPluginName(), std::move(poster)));
    m_counter->start();
    report(QStringLiteral("counting the words of %1 in a thread of its own").arg(m_fileName));
    return 0;
}

void WordCountPlugin::OnDestroy()
{
    stop();
}

void WordCountPlugin::stop()
{
    if (!m_counter)
        return;
    m_counter->requestInterruption();
    m_counter->wait();
    m_counter.reset();
}
