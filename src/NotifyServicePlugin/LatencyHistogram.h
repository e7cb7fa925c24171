#ifndef LATENCYHISTOGRAM_H
#define LATENCYHISTOGRAM_H

#include <QtGlobal>

#include <cstdint>

// Times in microseconds, counted into log-linear buckets for percentiles:
// 0 to 31 µs each one bucket of their own, then every power of two split
// into 11 equal buckets, up to 2^25 µs (33.5 s); longer times count in the
// last bucket. A percentile is the middle of its bucket, so it is within
// 1/22 (4.6 %) of the time it stands for, exact below 32 µs; beyond the
// range it is the range's end. 504 bytes: counts are 16 bits, and when one
// would overflow every bucket is halved, which keeps the shape of what was
// counted (the percentiles) and gives the recent calls as much weight as
// the old ones.
class LatencyHistogram
{
public:
    static constexpr int Exact = 32;
    static constexpr int PerOctave = 11;
    static constexpr int Octaves = 20;
    static constexpr int BucketCount = Exact + PerOctave * Octaves;
    // The longest time told apart: longer ones count as it.
    static constexpr qint64 RangeUs = qint64(1) << (5 + Octaves);

    void add(qint64 us)
    {
        quint16 &bucket = m_buckets[bucketOf(us)];
        if (Q_UNLIKELY(bucket == 0xffff))
            halve();
        ++bucket;
    }
    bool isEmpty() const;
    // p in (0, 100]: the time that p % of the counted ones took at most;
    // -1 when nothing was counted.
    qint64 percentile(double p) const;

    static int bucketOf(qint64 us);
    // The time a bucket stands for: the middle of its range.
    static qint64 valueOf(int bucket);

private:
    void halve();

    quint16 m_buckets[BucketCount] = {};
};

#endif // LATENCYHISTOGRAM_H
