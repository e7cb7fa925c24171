#ifndef JSONLINE_H
#define JSONLINE_H

#include <QString>

// One JSON object on one line, built key by key in the order given. Strings
// are escaped so that the line holds no line break or control character and
// is valid UTF-8 for any strict reader: an unpaired surrogate, which UTF-8
// cannot carry, is written as its \uDXXX escape, which reads back as the
// same unit (earlier builds wrote U+FFFD; their lines still read).
class JsonLine
{
public:
    JsonLine();

    JsonLine &add(const char *key, const QString &value);
    JsonLine &add(const char *key, qint64 value);
    JsonLine &add(const char *key, int value) { return add(key, qint64(value)); }
    JsonLine &add(const char *key, bool value);
    JsonLine &addNull(const char *key);
    // json is a JSON value written already (an array, an object).
    JsonLine &addJson(const char *key, const QString &json);

    // The object, closed: "{...}".
    QString text() const;

private:
    void addKey(const char *key);

    QString m_text;
};

#endif // JSONLINE_H
