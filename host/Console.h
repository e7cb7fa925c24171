#ifndef CONSOLE_H
#define CONSOLE_H

#include <QString>

// Whole lines to standard output or standard error, flushed at once so that
// the two interleave in the order things happened. Safe from any thread.
namespace Console {
void out(const QString &line);
void err(const QString &line);
} // namespace Console

#endif // CONSOLE_H
