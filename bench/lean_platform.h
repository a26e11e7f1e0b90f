/*
 * A lean stand-in for the registry library, COM and the process heap, for
 * the benchmark.  Every call answers in constant time (apart from copying
 * what it hands out) and only counts what it was asked, so that a listing
 * and its floor differ by nothing but the library's own work.
 *
 * The test fakes in tests/fakes record every call and look components up by
 * hashing; that is right for tests and too dear for a floor.
 */
#ifndef PELLORVANE_BENCH_LEAN_PLATFORM_H
#define PELLORVANE_BENCH_LEAN_PLATFORM_H

#include <string>
#include <vector>

#include "qxintrfu.h"

namespace lean {

/*
 * The components of one category.  Component i answers "Media Format" with
 * formats[i % formats.size()] and "Media Format Ex" likewise from formats_ex;
 * an empty table means the property is missing.
 */
struct Category {
    std::vector<GUID> identifiers;
    std::vector<std::u16string> formats;
    std::vector<std::u16string> formats_ex;
};

struct Registry {
    Category decoders;
    Category encoders;
};

/* What the library and the floor asked for; plain counters, no growth. */
struct Counters {
    long enumerations = 0;
    long reads = 0;
    long heap_allocs = 0;
    long heap_frees = 0;
    long task_allocs = 0;
    long task_frees = 0;
    long creations = 0;
    long releases = 0;
    long inits = 0;
    long uninits = 0;
    long cxx_allocs = 0; /* operator new, counted by the benchmark program */
};

Registry &registry();
Counters &counters();

/* Gives registry().decoders or .encoders count components with these value tables. */
void Populate(Category &category, UINT32 count, std::vector<std::u16string> formats,
              std::vector<std::u16string> formats_ex);

} // namespace lean

#endif
