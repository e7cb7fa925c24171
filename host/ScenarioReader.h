#ifndef SCENARIOREADER_H
#define SCENARIOREADER_H

#include <QString>

#include <vector>

class QIODevice;

namespace NotifyHost {

// Reads a scenario one line at a time, so that memory does not grow with
// the scenario: a line longer than MaxLineBytes is read to its end but
// not kept.
class ScenarioReader
{
public:
    static constexpr int MaxLineBytes = 65536;

    // Every byte read is also written to copy, when given: a scenario from a
    // pipe is kept that way for the pass that runs it.
    explicit ScenarioReader(QIODevice *device, QIODevice *copy = nullptr);

    // Moves to the next line; false at the end of the input.
    bool next();

    // The current line, decoded from UTF-8, without its line end; empty
    // when it is too long.
    QString line() const;
    bool isTooLong() const;
    int lineNumber() const;

private:
    Q_DISABLE_COPY(ScenarioReader)

    // One byte more than a line may hold tells a long line from a full one,
    // and one more for the terminating zero that readLine() writes.
    static constexpr qint64 BufferSize = MaxLineBytes + 2;

    qint64 readChunk(char *buffer, qint64 size);

    QIODevice *m_device;
    QIODevice *m_copy;
    std::vector<char> m_buffer;
    QString m_line;
    bool m_tooLong = false;
    int m_lineNumber = 0;
};

} // namespace NotifyHost

#endif // SCENARIOREADER_H
