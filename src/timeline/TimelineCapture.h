#ifndef TIMELINECAPTURE_H
#define TIMELINECAPTURE_H

#include <QString>

class TimelineTrace;

// Reads a capture of traffic into a timeline: a notify-monitor JSON export,
// what notify-host --attach --json printed, a --record file, or traffic
// lines as --monitor prints them. Other lines (commands, the agent's own
// news, comments) are passed over; a line that is none of these is counted
// as unreadable. Only a regular file is read, and a line of more than
// MaxLineBytes ends the reading with an error.
class TimelineCapture
{
public:
    static constexpr qint64 MaxLineBytes = 1024 * 1024;

    // False, with *error, when the file cannot be read.
    bool read(const QString &path, TimelineTrace *trace, QString *error);

    int unreadableLines() const { return m_unreadable; }
    int firstUnreadableLine() const { return m_firstUnreadable; }

private:
    void readLine(const QByteArray &line, int number, TimelineTrace *trace);

    int m_unreadable = 0;
    int m_firstUnreadable = 0;
    bool m_recording = false;
};

#endif // TIMELINECAPTURE_H
