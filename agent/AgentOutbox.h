#ifndef AGENTOUTBOX_H
#define AGENTOUTBOX_H

#include <QByteArray>

#include <deque>

// What waits to be written to one client: whole lines, in chunks of about
// ChunkBytes that go to the socket one at a time, so that what never
// reached the client can be counted in lines.
class AgentOutbox
{
public:
    static constexpr int ChunkBytes = 64 * 1024;

    // line ends with a line feed.
    void append(const QByteArray &line);
    bool isEmpty() const { return m_chunks.empty(); }
    qint64 bytes() const { return m_bytes; }
    qint64 lines() const { return m_lines; }
    // The oldest chunk, taken out.
    QByteArray take();
    void clear();

    // The lines of chunk from offset on, a line begun before it included.
    static qint64 linesFrom(const QByteArray &chunk, qint64 offset);

private:
    struct Chunk
    {
        QByteArray bytes;
        qint64 lines;
    };

    std::deque<Chunk> m_chunks;
    qint64 m_bytes = 0;
    qint64 m_lines = 0;
};

#endif // AGENTOUTBOX_H
