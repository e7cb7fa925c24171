#ifndef NOTIFYHOST_CONSOLE_H
#define NOTIFYHOST_CONSOLE_H

#include <QString>

#include <cstdio>

namespace NotifyHost {
namespace Internal {

// Whole lines to standard output or standard error, flushed at once so that
// the two interleave in the order things happened. Safe from any thread.
namespace Console {
void out(const QString &line);
// A line of JSON: UTF-8 whatever the locale's encoding (on Windows an ANSI
// code page, which would turn names outside it into '?').
void outUtf8(const QString &line);
void err(const QString &line);

// A status line on standard error, redrawn in place; the next line written
// through out() or err() clears it first.
void progress(const QString &text);
void endProgress();

bool isTerminal(FILE *stream);
} // namespace Console
} // namespace Internal
} // namespace NotifyHost

#endif // NOTIFYHOST_CONSOLE_H
