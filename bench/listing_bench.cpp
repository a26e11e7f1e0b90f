/*
 * Each listing against its floor (floors.h), over 1 to 10,000 components
 * with typical and worst-case values.  The difference is the library's own
 * work.
 */
#include <benchmark/benchmark.h>

#include "floors.h"
#include "lean_platform.h"
#include "pellorvane.h"
#include "values.h"

namespace {

using values::Kind;

UINT32 Components(const benchmark::State &state)
{
    return static_cast<UINT32>(state.range(0));
}

// Populate replaces the whole category, so a run does not depend on the size or values of the one
// before it.
void RegisterDecoders(Kind kind, UINT32 count)
{
    if (kind == Kind::Typical)
        lean::Populate(lean::registry().decoders, count, values::TypicalDecoderFormats(),
                       values::TypicalDecoderFormatsEx());
    else
        lean::Populate(lean::registry().decoders, count, values::WorstFormats(), values::WorstFormatsEx());
}

// The empty second table makes "Media Format Ex" a missing property for encoders.
void RegisterEncoders(Kind kind, UINT32 count)
{
    if (kind == Kind::Typical)
        lean::Populate(lean::registry().encoders, count, values::TypicalEncoderFormats(), {});
    else
        lean::Populate(lean::registry().encoders, count, values::WorstFormats(), {});
}

/*
 * Counts per call of what the loop asked the platform for; a leak fails the
 * run.  C++ allocations are counted around the listing alone (cxx_allocs),
 * since the benchmark library allocates now and then inside the loop too.
 */
void Report(benchmark::State &state, long cxx_allocs = 0)
{
    const lean::Counters &seen = lean::counters();
    // These are totals since the last reset, so the counters have to be cleared just before the
    // timed loop, and whatever the loop acquires has to be given back inside it.
    if (seen.heap_allocs != seen.heap_frees || seen.task_allocs != seen.task_frees ||
        seen.creations != seen.releases || seen.inits != seen.uninits)
    {
        state.SkipWithError("unbalanced platform calls");
        return;
    }
    // kAvgIterations divides by the iteration count: 2000 allocations in 1000 iterations are shown
    // as 2.
    const auto per_call = [](long total) {
        return benchmark::Counter(static_cast<double>(total), benchmark::Counter::kAvgIterations);
    };
    state.counters["components"] = Components(state);
    state.counters["heap_allocs"] = per_call(seen.heap_allocs);
    state.counters["task_allocs"] = per_call(seen.task_allocs);
    // The floor benchmarks pass no figure, so this shows 0 for them.
    state.counters["cxx_allocs"] = per_call(cxx_allocs);
    state.counters["reads"] = per_call(seen.reads);
    state.counters["creations"] = per_call(seen.creations);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * Components(state));
}

/* One untimed call first: a listing that fails would measure nothing. */
bool ListsSomething(benchmark::State &state, LONG (*listing)(LPWSTR *))
{
    LPWSTR list = nullptr;
    if (listing(&list) != 0)
    {
        state.SkipWithError("listing failed");
        return false;
    }
    // Read before the free, as the list is gone afterwards.
    const bool empty = !list[0];
    CoTaskMemFree(list);
    if (empty)
    {
        state.SkipWithError("listing gave an empty list");
        return false;
    }
    // Drops what the trial call counted, so that Report sees the timed calls only.
    lean::counters() = lean::Counters();
    return true;
}

void TimeListing(benchmark::State &state, LONG (*listing)(LPWSTR *))
{
    // The state already carries the error, so the timed loop must not be entered.
    if (!ListsSomething(state, listing))
        return;
    long cxx_allocs = 0;
    for (auto _ : state)
    {
        LPWSTR list = nullptr;
        const long cxx_before = lean::counters().cxx_allocs;
        listing(&list);
        cxx_allocs += lean::counters().cxx_allocs - cxx_before;
        benchmark::DoNotOptimize(list);
        // Freed inside the loop, as in the floor benchmarks, so both sides pay for it and the
        // difference between them is unaffected.
        CoTaskMemFree(list);
    }
    Report(state, cxx_allocs);
}

void BM_Playback(benchmark::State &state, Kind kind)
{
    RegisterDecoders(kind, Components(state));
    TimeListing(state, QXGetSupportedPlaybackFormat);
}

void BM_PlaybackFloor(benchmark::State &state, Kind kind)
{
    RegisterDecoders(kind, Components(state));
    // There is no trial call here to reset the counters, so counts from an earlier benchmark have
    // to be cleared directly.
    lean::counters() = lean::Counters();
    for (auto _ : state)
        CoTaskMemFree(PlaybackFloor());
    Report(state);
}

void BM_Encoder(benchmark::State &state, Kind kind)
{
    RegisterEncoders(kind, Components(state));
    TimeListing(state, QXGetSupportedMediaEncoderFormat);
}

void BM_EncoderFloor(benchmark::State &state, Kind kind)
{
    RegisterEncoders(kind, Components(state));
    lean::counters() = lean::Counters();
    // A null class array creates each component under its own identifier.
    for (auto _ : state)
        CoTaskMemFree(EncoderFloor(nullptr));
    Report(state);
}

void Sizes(benchmark::internal::Benchmark *benchmark)
{
    // Gives 1, 10, 100, 1000 and 10000. kSizes in main.cpp has to list the same numbers, because
    // the summary looks runs up by size.
    benchmark->RangeMultiplier(10)->Range(1, 10000);
}

} // namespace

// The case name becomes part of the run name, as in BM_Playback/typical/100. main.cpp rebuilds
// these names from its own word lists, with "Floor" added for the counterpart, so a renamed
// function or case has to be changed there too.
BENCHMARK_CAPTURE(BM_Playback, typical, Kind::Typical)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_PlaybackFloor, typical, Kind::Typical)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Playback, worst, Kind::Worst)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_PlaybackFloor, worst, Kind::Worst)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Encoder, typical, Kind::Typical)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_EncoderFloor, typical, Kind::Typical)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Encoder, worst, Kind::Worst)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_EncoderFloor, worst, Kind::Worst)->Apply(Sizes);
