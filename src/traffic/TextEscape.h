#ifndef TEXTESCAPE_H
#define TEXTESCAPE_H

#include <QString>

// The escapes the traffic line and the JSON line have in common.
class TextEscape
{
public:
    // \" \\ \n \r \t for those five; false, and nothing written, otherwise.
    static bool appendShort(QString &out, ushort unit);
    // \uXXXX with upper-case hex digits.
    static void appendUnit(QString &out, ushort unit);

private:
    TextEscape() = delete;
};

#endif // TEXTESCAPE_H
