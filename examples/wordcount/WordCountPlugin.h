#ifndef WORDCOUNTPLUGIN_H
#define WORDCOUNTPLUGIN_H

#include <QSharedPointer>

#include <memory>

#include "ExamplePlugin.h"
#include "INotify.h"
#include "INotifyPoster.h"
#include "WordCounter.h"

// Does real work in a thread of its own: on StartEvent it counts the words of
// the file that NOTIFY_WORDCOUNT_FILE names in a WordCounter, which reports
// through a poster. The plugin hears of the progress and the total like any
// notification, in the host's main thread.
class WordCountPlugin : public ExamplePlugin, public INotify
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID IBasePlugin_iid FILE "WordCountPlugin.json")
    Q_INTERFACES(IBasePlugin INotify)

public:
    // send WordCount 20 0 0: 0 once the count has begun, 1 while one runs,
    // 2 without a file or a service to report to.
    static constexpr int StartEvent = 20;

    WordCountPlugin();
    ~WordCountPlugin() override;

    int OnNotify(int eventId, int param1, int param2) override;
    // Ends the count and lets the poster go: a poster keeps the service's
    // module loaded.
    void OnDestroy() override;

private:
    int start();
    void stop();

    std::unique_ptr<WordCounter> m_counter;
    QString m_fileName;
};

#endif // WORDCOUNTPLUGIN_H
