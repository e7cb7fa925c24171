#include "Console.h"

#include <QByteArray>

#include <cstdio>

namespace {

void write(FILE *stream, const QString &line)
{
    // One call per line: stdio locks the stream for it, so lines from the
    // worker thread never tear.
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

void Console::out(const QString &line)
{
    write(stdout, line);
}

void Console::err(const QString &line)
{
    write(stderr, line);
}
