#include "ScenarioReader.h"

#include <QIODevice>

namespace NotifyHost {

ScenarioReader::ScenarioReader(QIODevice *device, QIODevice *copy)
    : m_device(device)
    , m_copy(copy)
    , m_buffer(BufferSize)
{
}

qint64 ScenarioReader::readChunk(char *buffer, qint64 size)
{
    const qint64 read = m_device->readLine(buffer, size);
    if (read > 0 && m_copy)
        m_copy->write(buffer, read);
    return read;
}

bool ScenarioReader::next()
{
    std::vector<char> &buffer = m_buffer;
    qint64 read = readChunk(buffer.data(), BufferSize);
    if (read <= 0)
        return false;
    ++m_lineNumber;
    bool ended = buffer[size_t(read - 1)] == '\n';
    const qint64 length = ended ? read - 1 : read;
    m_tooLong = length > MaxLineBytes;
    m_line = m_tooLong ? QString() : QString::fromUtf8(buffer.data(), int(length));
    while (!ended && m_tooLong) {
        read = readChunk(buffer.data(), BufferSize);
        ended = read <= 0 || buffer[size_t(read - 1)] == '\n';
    }
    return true;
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
