#ifndef CONTEXTSWITCHES_H
#define CONTEXTSWITCHES_H

#include <benchmark/benchmark.h>

#include <sys/resource.h>

// The context switches of the whole process, every thread's, from its
// construction until report(), per iteration as counters: those a thread
// made by blocking (voluntary) and those the scheduler imposed on it
// (involuntary). Read outside the timed part, so the reading costs no time.
class ContextSwitches
{
public:
    ContextSwitches()
        : m_start(now())
    {
    }

    void report(benchmark::State &state) const
    {
        if (state.iterations() == 0)
            return;
        const Counts end = now();
        const double iterations = double(state.iterations());
        const double voluntary = double(end.voluntary - m_start.voluntary) / iterations;
        const double involuntary = double(end.involuntary - m_start.involuntary) / iterations;
        state.counters["switches"] = voluntary + involuntary;
        state.counters["switches_vol"] = voluntary;
        state.counters["switches_invol"] = involuntary;
    }

private:
    struct Counts
    {
        long voluntary = 0;
        long involuntary = 0;
    };

    static Counts now()
    {
        struct rusage usage = {};
        if (getrusage(RUSAGE_SELF, &usage) != 0)
            return {};
        return {usage.ru_nvcsw, usage.ru_nivcsw};
    }

    const Counts m_start;
};

#endif // CONTEXTSWITCHES_H
