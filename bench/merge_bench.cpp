/* MergeFormatValue alone, on typical and worst-case lists and values. */
#include <benchmark/benchmark.h>

#include <string>

#include "lean_platform.h"
#include "pellorvane_internal.h"
#include "values.h"

namespace {

struct MergeCase {
    std::u16string list;
    std::u16string value;
};

const std::u16string typical_list = u"mp3,wma,wav,aac,m4a,ogg,oga,opus,flac,mp2,mpa,ac3,dts";

long HeapUse(const lean::Counters &seen)
{
    return seen.heap_allocs + seen.task_allocs + seen.cxx_allocs;
}

/* The merge only appends, so putting the terminator back restores the list. */
void BM_Merge(benchmark::State &state, const MergeCase &merge)
{
    WCHAR list[FORMAT_LIST_CHARS];
    const size_t length = merge.list.size();
    merge.list.copy(list, length);
    list[length] = 0;

    long heap_allocs = 0;
    for (auto _ : state)
    {
        const long heap_before = HeapUse(lean::counters());
        MergeFormatValue(list, merge.value.c_str());
        heap_allocs += HeapUse(lean::counters()) - heap_before;
        benchmark::DoNotOptimize(list);
        list[length] = 0;
    }
    state.counters["heap_allocs"] =
        benchmark::Counter(static_cast<double>(heap_allocs), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

} // namespace

BENCHMARK_CAPTURE(BM_Merge, typical/first, MergeCase{u"", u"wav,wma"});
BENCHMARK_CAPTURE(BM_Merge, typical/known, MergeCase{typical_list, u"wav,wma"});
BENCHMARK_CAPTURE(BM_Merge, typical/new, MergeCase{typical_list, u"ape,wv,tta,tak"});
/* A whole 511-unit value copied into an empty list. */
BENCHMARK_CAPTURE(BM_Merge, worst/first, MergeCase{u"", values::OneLetterNames(0)});
/* 256 names, each already in a full list. */
BENCHMARK_CAPTURE(BM_Merge, worst/known, MergeCase{values::OneLetterNames(0), values::OneLetterNames(0)});
/* 256 new names, none of which fits in a full list. */
BENCHMARK_CAPTURE(BM_Merge, worst/full, MergeCase{values::OneLetterNames(0), values::OneLetterNames(1)});
/* 256 new names into a half-full list: 128 are appended, the rest no longer fit. */
BENCHMARK_CAPTURE(BM_Merge, worst/room, MergeCase{values::OneLetterNames(0, 0, 128), values::OneLetterNames(1)});
