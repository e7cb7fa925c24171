#ifndef NOTIFYHOST_SCENARIOREADER_H
#define NOTIFYHOST_SCENARIOREADER_H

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

    // A terminal is read a byte at a time: a read of more waits until it
    // has all it asked for, long after the line was typed.
    enum Reading { InChunks, ByteByByte };

    // Every byte read is also written to copy, when given: a scenario from a
    // pipe is kept that way for the pass that runs it.
    explicit ScenarioReader(QIODevice *device, QIODevice *copy = nullptr,
                            Reading reading = InChunks);

    // Moves to the next line; false at the end of the input.
    bool next();

    // The current line, decoded from UTF-8, without its line end; empty
    // when it is too long.
    QString line() const;
    bool isTooLong() const;
    int lineNumber() const;

private:
    Q_DISABLE_COPY(ScenarioReader)

    bool fill();
    qint64 lineEnd() const;
    void skipLine();

    QIODevice *m_device;
    QIODevice *m_copy;
    qint64 m_chunkBytes;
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
