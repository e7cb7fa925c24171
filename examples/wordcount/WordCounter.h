#ifndef WORDCOUNTER_H
#define WORDCOUNTER_H

#include <QSharedPointer>
#include <QString>
#include <QThread>

#include "INotifyPoster.h"

// Counts the words of a file in a thread of its own. It reports only
// through its poster, never by calling the service or the plugin: a post of
// the progress to the plugin after every chunk read, and a push of the
// total at the end, both delivered in the host's main thread.
class WordCounter : public QThread
{
    Q_OBJECT

public:
    // What the counter posts and pushes.
    static constexpr int ProgressEvent = 21;  // p1: words so far, p2: percent read
    static constexpr int DoneEvent = 22;      // p1: words, p2: 0, or -1 for an unreadable file
    static constexpr int ChunkBytes = 64 * 1024;

    WordCounter(const QString &fileName, const QString &pluginName,
                QSharedPointer<INotifyPoster> poster);

protected:
    void run() override;

private:
    Q_DISABLE_COPY(WordCounter)

    const QString m_fileName;
    const QString m_pluginName;
    const QSharedPointer<INotifyPoster> m_poster;
};

#endif // WORDCOUNTER_H
