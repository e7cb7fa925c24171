/*
 * Writes the backslash escapes, either the two-character form for five units or the four-digit hex
 * form for a unit the caller has chosen.
 */
#include "TextEscape.h"

bool TextEscape::appendShort(QString &out, ushort unit)
{
    switch (unit) {
    case '"':
        out += QLatin1String("\\\"");
        return true;
    case '\\':
        out += QLatin1String("\\\\");
        return true;
    case '\n':
        out += QLatin1String("\\n");
        return true;
    case '\r':
        out += QLatin1String("\\r");
        return true;
    case '\t':
        out += QLatin1String("\\t");
        return true;
    default:
        return false;
    }
}

void TextEscape::appendUnit(QString &out, ushort unit)
{
    static const char digits[] = "0123456789ABCDEF";
    out += QLatin1String("\\u");
    // Takes four bits at a time from the top, so leading zeros are kept: 0x1B gives the digits
    // 001B.
    for (int shift = 12; shift >= 0; shift -= 4)
        out += QLatin1Char(digits[(unit >> shift) & 0xF]);
}
