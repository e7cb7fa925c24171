#ifndef CONSOLE_H
#define CONSOLE_H

#include <QString>

#include <cstdio>

// Whole lines to standard output or standard error, flushed at once so that
// the two interleave in the order things happened. Safe from any thread.
namespace Console {
void out(const QString &line);
void err(const QString &line);

// A status line on standard error, redrawn in place; the next line written
// through out() or err() clears it first.
void progress(const QString &text);
void endProgress();

bool isTerminal(FILE *stream);
} // namespace Console

#endif // CONSOLE_H
