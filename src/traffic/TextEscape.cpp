#include "TextEscape.h"

#include <algorithm>

namespace {

const QLatin1String kEllipsis("...");

// Printable ASCII: the common case, shown as it is without a look at the
// character tables.
bool plainAscii(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f; });
}

// A surrogate pair stays whole, so that a cut never splits a character.
int unitLength(const QString &text, int i)
{
    return text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()
        ? 2 : 1;
}

// The character at i, of length units, or its escape.
QString shownUnit(const QString &text, int i, int length)
{
    const uint code = length == 2 ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1))
                                  : uint(text.at(i).unicode());
    if (!TextEscape::mustEscape(code))
        return text.mid(i, length);
    if (code <= 0xff)
        return QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0'));
    return QStringLiteral("\\u{%1}").arg(code, 4, 16, QLatin1Char('0'));
}

} // namespace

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

bool TextEscape::mustEscape(uint codePoint)
{
    switch (QChar::category(codePoint)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

QString TextEscape::echoed(const QString &text)
{
    if (plainAscii(text))
        return text;
    QString result;
    result.reserve(text.size());
    for (int i = 0; i < text.size();) {
        const int length = unitLength(text, i);
        result += shownUnit(text, i, length);
        i += length;
    }
    return result;
}

QString TextEscape::echoedToken(const QString &text)
{
    if (text.size() <= MaxEchoToken && plainAscii(text))
        return text;
    QString result;
    int cut = -1; // where the ellipsis goes if the whole does not fit
    for (int i = 0; i < text.size();) {
        const int length = unitLength(text, i);
        const QString unit = shownUnit(text, i, length);
        i += length;
        if (cut < 0 && result.size() + unit.size() > MaxEchoToken - kEllipsis.size())
            cut = result.size();
        result += unit;
        if (result.size() > MaxEchoToken)
            return result.left(cut) + kEllipsis;
    }
    return result;
}

QString TextEscape::echoedName(const QString &name)
{
    const bool plain = !name.isEmpty() && !name.contains(QLatin1Char('#'))
        && std::none_of(name.cbegin(), name.cend(), [](QChar c) { return c.isSpace(); });
    const QString shown = echoedToken(name);
    return plain ? shown : QLatin1Char('"') + shown + QLatin1Char('"');
}
