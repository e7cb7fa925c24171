#include "LineDiff.h"

#include <QStringList>

#include <vector>

namespace {

// Past this many lines on either side the table of common lengths would be
// large: both texts are shown whole instead.
const int kMaxLines = 4000;

QString whole(const QStringList &expected, const QStringList &actual)
{
    QString text = QStringLiteral("expected:\n");
    for (const QString &line : expected)
        text += QLatin1String("- ") + line + QLatin1Char('\n');
    text += QStringLiteral("actual:\n");
    for (const QString &line : actual)
        text += QLatin1String("+ ") + line + QLatin1Char('\n');
    return text;
}

} // namespace

QString LineDiff::of(const QString &expected, const QString &actual)
{
    if (expected == actual)
        return QString();
    const QStringList want = expected.split(QLatin1Char('\n'));
    const QStringList got = actual.split(QLatin1Char('\n'));
    const int n = int(want.size());
    const int m = int(got.size());
    QString text = QStringLiteral("The lines differ (- expected only, + actual only):\n");
    if (n > kMaxLines || m > kMaxLines)
        return text + whole(want, got);
    // common[i][j]: the longest common run of lines of want from i and got
    // from j, so that the walk below keeps every line that both have.
    std::vector<std::vector<int>> common(size_t(n + 1), std::vector<int>(size_t(m + 1), 0));
    for (int i = n - 1; i >= 0; --i) {
        for (int j = m - 1; j >= 0; --j) {
            common[size_t(i)][size_t(j)] = want.at(i) == got.at(j)
                ? common[size_t(i + 1)][size_t(j + 1)] + 1
                : qMax(common[size_t(i + 1)][size_t(j)], common[size_t(i)][size_t(j + 1)]);
        }
    }
    int i = 0;
    int j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && want.at(i) == got.at(j)) {
            text += QLatin1String("  ") + want.at(i++) + QLatin1Char('\n');
            ++j;
        } else if (i < n && (j == m || common[size_t(i + 1)][size_t(j)] >= common[size_t(i)][size_t(j + 1)])) {
            text += QLatin1String("- ") + want.at(i++) + QLatin1Char('\n');
        } else {
            text += QLatin1String("+ ") + got.at(j++) + QLatin1Char('\n');
        }
    }
    return text;
}
