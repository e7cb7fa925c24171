#include "LatencyHistogram.h"

#include <QtAlgorithms>

#include <cmath>

int LatencyHistogram::bucketOf(qint64 us)
{
    if (us < Exact)
        return us < 0 ? 0 : int(us);
    if (us >= RangeUs)
        return BucketCount - 1;
    const int octave = 63 - int(qCountLeadingZeroBits(quint64(us))); // 5 and up
    const qint64 start = qint64(1) << octave;
    const int step = int(((us - start) * PerOctave) >> octave);
    return Exact + (octave - 5) * PerOctave + step;
}

qint64 LatencyHistogram::valueOf(int bucket)
{
    if (bucket < Exact)
        return bucket;
    const int octave = 5 + (bucket - Exact) / PerOctave;
    const int step = (bucket - Exact) % PerOctave;
    const qint64 start = qint64(1) << octave;
    // The smallest and largest times that fall into the bucket.
    const qint64 low = start + ((start * step + PerOctave - 1) / PerOctave);
    const qint64 high = start + ((start * (step + 1) + PerOctave - 1) / PerOctave) - 1;
    return (low + high) / 2;
}

bool LatencyHistogram::isEmpty() const
{
    for (const quint16 count : m_buckets) {
        if (count != 0)
            return false;
    }
    return true;
}

qint64 LatencyHistogram::percentile(double p) const
{
    qint64 total = 0;
    for (const quint16 count : m_buckets)
        total += count;
    if (total == 0)
        return -1;
    // The rank of the call that p % took at most: at least the first.
    const qint64 rank = qMax<qint64>(1, qint64(std::ceil(p / 100.0 * double(total))));
    qint64 seen = 0;
    for (int i = 0; i < BucketCount; ++i) {
        seen += m_buckets[i];
        if (seen >= rank)
            return valueOf(i);
    }
    return valueOf(BucketCount - 1);
}

void LatencyHistogram::halve()
{
    for (quint16 &count : m_buckets)
        count = quint16((count + 1) / 2);
}
