#ifndef LINEDIFF_H
#define LINEDIFF_H

#include <QString>

// The difference of two texts as a diff of their lines, for a failing
// comparison of a program's whole output: QCOMPARE cuts long strings short,
// and a line moved or missing far down is then out of sight.
class LineDiff
{
public:
    // Empty when the texts are the same; otherwise every line of both, each
    // marked "  " (in both), "- " (expected only) or "+ " (actual only).
    static QString of(const QString &expected, const QString &actual);

private:
    LineDiff() = delete;
};

#endif // LINEDIFF_H
