#ifndef NOTIFYHOST_SCENARIOREADER_H
#define NOTIFYHOST_SCENARIOREADER_H

#include <QString>

#include <vector>

class QIODevice;

namespace NotifyHost {

// Reads a scenario one line at a time, so that memory does not grow with
// the scenario: a line longer than MaxLineBytes is read to its end but not
// kept. It pulls its bytes from a device, or is fed them as they come.
class ScenarioReader
{
public:
    static constexpr int MaxLineBytes = 65536;

    // Pulls from device, or is fed through append() and finish() when it is
    // null. Every line read is also written to copy, when given, with a line
    // end: a scenario from a pipe is kept that way for the pass that runs
    // it. A line too long to keep is written as an empty one, so that the
    // copy never holds more than is kept.
    explicit ScenarioReader(QIODevice *device = nullptr, QIODevice *copy = nullptr);

    // Reads no more than limit bytes from the device (-1: no limit); one
    // more ends the input, and isOverLimit() tells so.
    void setByteLimit(qint64 limit);
    bool isOverLimit() const;

    void append(const char *data, qint64 size);
    // No more bytes will come: the last line may lack its line end.
    void finish();

    // Moves to the next line; false at the end of the input, and, when fed,
    // while the next line is not complete.
    bool next();

    // The current line, decoded from UTF-8, without its line end; empty
    // when it is too long.
    QString line() const;
    bool isTooLong() const;
    int lineNumber() const;

private:
    Q_DISABLE_COPY(ScenarioReader)

    void fill();
    void compact();
    bool takeLine();
    void setLine(const char *data, size_t size, bool ended);

    QIODevice *m_device = nullptr;
    QIODevice *m_copy = nullptr;
    qint64 m_byteLimit = -1;
    qint64 m_bytesRead = 0;
    bool m_overLimit = false;
    bool m_atEnd = false;
    // Within a line too long to keep: its bytes are dropped as they come.
    bool m_skipping = false;
    // Bytes read but not yet taken start at m_start: at most a line's worth
    // and one read more.
    std::vector<char> m_pending;
    size_t m_start = 0;
    QString m_line;
    bool m_tooLong = false;
    int m_lineNumber = 0;
};

} // namespace NotifyHost

#endif // NOTIFYHOST_SCENARIOREADER_H
