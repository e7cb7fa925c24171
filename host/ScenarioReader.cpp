#include "ScenarioReader.h"

#include <QIODevice>

#include <cstring>

namespace NotifyHost {

namespace {

constexpr qint64 ChunkBytes = 65536;

} // namespace

ScenarioReader::ScenarioReader(QIODevice *device, QIODevice *copy, Reading reading)
    : m_device(device)
    , m_copy(copy)
    , m_chunkBytes(reading == ByteByByte ? 1 : ChunkBytes)
{
}

// Appends the next chunk to the pending bytes, dropping those already taken
// first; false at the end of the input.
bool ScenarioReader::fill()
{
    m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(m_start));
    m_start = 0;
    const size_t kept = m_pending.size();
    m_pending.resize(kept + size_t(m_chunkBytes));
    const qint64 read = m_device->read(m_pending.data() + kept, m_chunkBytes);
    m_pending.resize(kept + size_t(qMax<qint64>(read, 0)));
    if (read <= 0)
        return false;
    if (m_copy)
        m_copy->write(m_pending.data() + kept, read);
    return true;
}

// The position of the next line end in the pending bytes, or -1.
qint64 ScenarioReader::lineEnd() const
{
    if (m_start >= m_pending.size())
        return -1;
    const char *start = m_pending.data() + m_start;
    const void *end = std::memchr(start, '\n', m_pending.size() - m_start);
    return end ? qint64(static_cast<const char *>(end) - m_pending.data()) : -1;
}

bool ScenarioReader::next()
{
    qint64 end = lineEnd();
    bool more = true;
    while (end < 0 && more && qint64(m_pending.size() - m_start) <= MaxLineBytes) {
        more = fill();
        end = lineEnd();
    }
    const qint64 length = (end >= 0 ? end : qint64(m_pending.size())) - qint64(m_start);
    if (end < 0 && !more && length == 0)
        return false;
    ++m_lineNumber;
    m_tooLong = length > MaxLineBytes;
    if (m_tooLong) {
        skipLine();
        return true;
    }
    m_line = QString::fromUtf8(m_pending.data() + m_start, int(length));
    m_start = end >= 0 ? size_t(end) + 1 : m_pending.size();
    return true;
}

// Drops the rest of a line too long to keep, however long it is.
void ScenarioReader::skipLine()
{
    m_line.clear();
    qint64 end = lineEnd();
    while (end < 0) {
        m_start = m_pending.size();
        if (!fill())
            return;
        end = lineEnd();
    }
    m_start = size_t(end) + 1;
}

QString ScenarioReader::line() const
{
    return m_line;
}

bool ScenarioReader::isTooLong() const
{
    return m_tooLong;
}

int ScenarioReader::lineNumber() const
{
    return m_lineNumber;
}

} // namespace NotifyHost
