#ifndef JSONLINE_H
#define JSONLINE_H

#include <QString>

// One JSON object on one line, built key by key in the order given. Strings
// are escaped so that the line holds no line break or control character and
// is valid UTF-8 for any strict reader: an unpaired surrogate, which JSON
// text cannot carry portably, is written as U+FFFD.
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
