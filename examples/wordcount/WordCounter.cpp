#include "WordCounter.h"

#include <QByteArray>
#include <QFile>

#include <utility>

WordCounter::WordCounter(const QString &fileName, const QString &pluginName,
                         QSharedPointer<INotifyPoster> poster)
    : m_fileName(fileName)
    , m_pluginName(pluginName)
    , m_poster(std::move(poster))
{
}

// A word is a run of bytes that are not ASCII white space.
void WordCounter::run()
{
    QFile file(m_fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        m_poster->PushNotify(DoneEvent, 0, -1);
        return;
    }
    const qint64 size = file.size();
    qint64 read = 0;
    int words = 0;
    bool inWord = false;
    while (!isInterruptionRequested()) {
        const QByteArray chunk = file.read(ChunkBytes);
        if (chunk.isEmpty())
            break;
        for (const char c : chunk) {
            const bool space = c == ' ' || (c >= '\t' && c <= '\r');
            if (!space && !inWord)
                ++words;
            inWord = !space;
        }
        read += chunk.size();
        // false once the service is stopped or gone: the count goes on, and
        // nobody hears of it.
        m_poster->PostNotify(m_pluginName, ProgressEvent, words, int(read * 100 / size));
    }
    m_poster->PushNotify(DoneEvent, words, 0);
}
