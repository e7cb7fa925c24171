#include "BoundedLine.h"

#include <QIODevice>

namespace {

constexpr qint64 kFirstChunk = 4096;

} // namespace

QByteArray BoundedLine::read(QIODevice &device, qint64 maxBytes)
{
    // As Qt's: maxBytes counts the terminating NUL it writes.
    const qint64 limit = maxBytes - 1;
    QByteArray line;
    qint64 size = 0;
    qint64 chunk = qMin(kFirstChunk, limit);
    while (chunk > 0) {
        // readLine writes a terminating NUL after what it read.
        line.resize(int(size + chunk + 1));
        const qint64 read = device.readLine(line.data() + size, chunk + 1);
        if (read <= 0)
            break;
        size += read;
        // A whole line, or all there is for now.
        if (line.at(int(size - 1)) == '\n' || read < chunk)
            break;
        chunk = qMin(chunk * 2, limit - size);
    }
    line.resize(int(size));
    return line;
}
