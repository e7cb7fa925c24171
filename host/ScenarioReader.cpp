#include "ScenarioReader.h"

#include <QIODevice>

#include <cstring>

namespace NotifyHost {

namespace {

constexpr qint64 ChunkBytes = 65536;

} // namespace

ScenarioReader::ScenarioReader(QIODevice *device, QIODevice *copy)
    : m_device(device)
    , m_copy(copy)
{
}

void ScenarioReader::setByteLimit(qint64 limit)
{
    m_byteLimit = limit;
}

bool ScenarioReader::isOverLimit() const
{
    return m_overLimit;
}

// Drops the bytes already taken.
void ScenarioReader::compact()
{
    m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(m_start));
    m_start = 0;
}

void ScenarioReader::append(const char *data, qint64 size)
{
    compact();
    m_pending.insert(m_pending.end(), data, data + size);
}

void ScenarioReader::finish()
{
    m_atEnd = true;
}

// Appends the next chunk of the device to the pending bytes; at the end of
// the input, or one byte past the limit, the input ends.
void ScenarioReader::fill()
{
    qint64 wanted = ChunkBytes;
    if (m_byteLimit >= 0)
        wanted = qMin(wanted, m_byteLimit - m_bytesRead + 1);
    compact();
    const size_t kept = m_pending.size();
    m_pending.resize(kept + size_t(wanted));
    const qint64 read = m_device->read(m_pending.data() + kept, wanted);
    m_pending.resize(kept + size_t(qMax<qint64>(read, 0)));
    if (read <= 0) {
        m_atEnd = true;
        return;
    }
    m_bytesRead += read;
    if (m_byteLimit >= 0 && m_bytesRead > m_byteLimit) {
        m_overLimit = true;
        m_atEnd = true;
    }
}

// ended: data[size] is the line's end.
void ScenarioReader::setLine(const char *data, size_t size, bool ended)
{
    ++m_lineNumber;
    m_tooLong = m_skipping || size > size_t(MaxLineBytes);
    m_skipping = false;
    if (m_tooLong) {
        m_line.clear();
        size = 0;
    } else {
        m_line = QString::fromUtf8(data, int(size));
    }
    if (!m_copy)
        return;
    // The line and its end in one write when it has one, as most lines do.
    if (!m_tooLong && ended) {
        m_copy->write(data, qint64(size) + 1);
        return;
    }
    m_copy->write(data, qint64(size));
    m_copy->write("\n", 1);
}

// Takes the next complete line from the pending bytes, or the last one at
// the end of the input.
bool ScenarioReader::takeLine()
{
    const char *start = m_pending.data() + m_start;
    size_t size = m_pending.size() - m_start;
    // memchr() must not be given the null data of an empty buffer.
    const void *end = size > 0 ? std::memchr(start, '\n', size) : nullptr;
    if (end) {
        const size_t length = size_t(static_cast<const char *>(end) - start);
        setLine(start, length, true);
        m_start += length + 1;
        return true;
    }
    if (size > size_t(MaxLineBytes)) {
        m_skipping = true;
        m_start = m_pending.size();
        size = 0;
    }
    if (!m_atEnd || (size == 0 && !m_skipping))
        return false;
    setLine(start, size, false);
    m_start = m_pending.size();
    return true;
}

bool ScenarioReader::next()
{
    for (;;) {
        if (m_overLimit)
            return false;
        if (takeLine())
            return true;
        if (!m_device || m_atEnd)
            return false;
        fill();
    }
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
