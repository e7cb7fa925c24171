#ifndef NOTIFYHOST_ECHOTEXT_H
#define NOTIFYHOST_ECHOTEXT_H

#include <QString>

namespace NotifyHost {

// Text from outside (a scenario, a plugin name, a file name) made safe to
// show: it may hold control and escape bytes, and be of any length.
namespace EchoText {

// Longest token shown whole; a longer one is cut and ends in "...".
constexpr int MaxToken = 64;

// Every control character (C0, DEL, C1) as \xNN or \u{NNNN}, so that nothing
// read from outside can move a terminal's cursor or change its colours.
QString escaped(const QString &text);

// escaped(), then cut to at most MaxToken characters.
QString token(const QString &text);

} // namespace EchoText
} // namespace NotifyHost

#endif // NOTIFYHOST_ECHOTEXT_H
