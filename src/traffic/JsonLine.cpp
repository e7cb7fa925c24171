#include "JsonLine.h"

#include "TextEscape.h"

namespace {

void appendQuoted(QString &out, const QString &text)
{
    out += QLatin1Char('"');
    const QChar *units = text.constData();
    const int size = int(text.size());
    for (int i = 0; i < size; ++i) {
        const ushort unit = units[i].unicode();
        if (TextEscape::appendShort(out, unit))
            continue;
        if (QChar::isHighSurrogate(unit) && i + 1 < size && units[i + 1].isLowSurrogate()) {
            out += units[i];
            out += units[++i];
        } else if (QChar::isSurrogate(unit)) {
            // As an escape, it reads back as the same unit: a name holding
            // one is the same name again.
            TextEscape::appendUnit(out, unit);
        } else if (unit < 0x20 || (unit >= 0x7f && unit < 0xa0) || unit == 0x2028 || unit == 0x2029) {
            // Controls, and the two separators that end a line for some
            // readers.
            TextEscape::appendUnit(out, unit);
        } else {
            out += units[i];
        }
    }
    out += QLatin1Char('"');
}

} // namespace

JsonLine::JsonLine()
    : m_text(QStringLiteral("{"))
{
}

void JsonLine::addKey(const char *key)
{
    // The text starts as a lone brace, so a length above 1 means a key is already there.
    if (m_text.size() > 1)
        m_text += QLatin1Char(',');
    appendQuoted(m_text, QLatin1String(key));
    m_text += QLatin1Char(':');
}

JsonLine &JsonLine::add(const char *key, const QString &value)
{
    addKey(key);
    appendQuoted(m_text, value);
    return *this;
}

JsonLine &JsonLine::add(const char *key, qint64 value)
{
    addKey(key);
    m_text += QString::number(value);
    return *this;
}

JsonLine &JsonLine::add(const char *key, bool value)
{
    addKey(key);
    m_text += value ? QLatin1String("true") : QLatin1String("false");
    return *this;
}

JsonLine &JsonLine::addNull(const char *key)
{
    addKey(key);
    m_text += QLatin1String("null");
    return *this;
}

JsonLine &JsonLine::addJson(const char *key, const QString &json)
{
    addKey(key);
    m_text += json;
    return *this;
}

QString JsonLine::text() const
{
    // The brace goes on a copy, so more keys may be added after a call.
    return m_text + QLatin1Char('}');
}
