/* Wall-clock timing shared by the Wine benchmarks. */
#ifndef PELLORVANE_BENCH_WINE_TIMING_H
#define PELLORVANE_BENCH_WINE_TIMING_H

#include <windows.h>

#include <algorithm>
#include <vector>

/* Seconds from an arbitrary start, at the performance counter's resolution. */
inline double Now()
{
    static LARGE_INTEGER frequency;
    if (!frequency.QuadPart)
        QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

inline double Median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    const size_t middle = samples.size() / 2;
    return samples.size() % 2 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
}

#endif
