#include "AgentOutbox.h"

void AgentOutbox::append(const QByteArray &line)
{
    if (m_chunks.empty() || m_chunks.back().bytes.size() + line.size() > ChunkBytes) {
        m_chunks.push_back(Chunk{line, 1});
    } else {
        m_chunks.back().bytes.append(line);
        ++m_chunks.back().lines;
    }
    m_bytes += line.size();
    ++m_lines;
}

QByteArray AgentOutbox::take()
{
    if (m_chunks.empty())
        return QByteArray();
    Chunk chunk = std::move(m_chunks.front());
    m_chunks.pop_front();
    m_bytes -= chunk.bytes.size();
    m_lines -= chunk.lines;
    return std::move(chunk.bytes);
}

void AgentOutbox::clear()
{
    m_chunks.clear();
    m_bytes = 0;
    m_lines = 0;
}

qint64 AgentOutbox::linesFrom(const QByteArray &chunk, qint64 offset)
{
    if (offset >= chunk.size())
        return 0;
    qint64 count = 0;
    for (qint64 i = offset; i < chunk.size(); ++i) {
        if (chunk.at(i) == '\n')
            ++count;
    }
    return count;
}
