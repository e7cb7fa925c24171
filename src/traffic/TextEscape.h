#ifndef TEXTESCAPE_H
#define TEXTESCAPE_H

#include <QString>

// How text from outside (plugin names, a scenario's words, file names) is
// escaped wherever the tools write it: the traffic line and the JSON line
// share the short escapes; every echo of the tools goes through echoed().
class TextEscape
{
public:
    // Longest token an echo shows whole; a longer one is cut and ends in "...".
    static constexpr int MaxEchoToken = 64;

    // \" \\ \n \r \t for those five; false, and nothing written, otherwise.
    static bool appendShort(QString &out, ushort unit);
    // \uXXXX with upper-case hex digits.
    static void appendUnit(QString &out, ushort unit);

    // Whatever could break a line, hide or reorder text on a terminal, or is
    // not a character at all: controls, format characters (bidirectional
    // overrides, zero-width characters, the byte order mark), line and
    // paragraph separators, unpaired surrogates, unassigned code points.
    static bool mustEscape(uint codePoint);

    // The text as a tool echoes it: every character mustEscape() names as
    // \xNN (up to U+00FF) or \u{N...} (its code point), so that nothing
    // read from outside can move a terminal's cursor, change its colours,
    // or hide or reorder what is shown.
    static QString echoed(const QString &text);
    // echoed(), then cut to at most MaxEchoToken characters.
    static QString echoedToken(const QString &text);
    // A plugin name as the scenario language writes it: in double quotes
    // when it is empty or holds a space or a '#'; echoed and cut.
    static QString echoedName(const QString &name);

private:
    TextEscape() = delete;
};

#endif // TEXTESCAPE_H
