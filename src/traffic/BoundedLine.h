#ifndef BOUNDEDLINE_H
#define BOUNDEDLINE_H

#include <QByteArray>

class QIODevice;

// One line of a device, of at most maxBytes - 1 bytes, exactly as
// QIODevice::readLine(maxBytes) gives it, but with memory that grows with the
// line: Qt's own reserves all
// maxBytes for every line (16 MiB a line for an agent's connection), which
// costs a page-mapping round trip a line, and far more under a sanitizer.
class BoundedLine
{
public:
    static QByteArray read(QIODevice &device, qint64 maxBytes);

private:
    BoundedLine() = delete;
};

#endif // BOUNDEDLINE_H
