/*
 * In-process stand-ins for the component registry library, the COM library
 * and the process heap, for the native builds of the library's tests,
 * fuzzers and benchmarks.  One global World describes what the fakes answer
 * and records what the library did.
 */
#ifndef PELLORVANE_FAKE_PLATFORM_H
#define PELLORVANE_FAKE_PLATFORM_H

#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qxintrfu.h"

bool operator==(const GUID &a, const GUID &b);
inline bool operator!=(const GUID &a, const GUID &b) { return !(a == b); }

namespace fake {

/* Codes the fake registry returns for its own failures. */
enum : LONG {
    kUnknownComponent = 0x5101,
    kUnknownProperty = 0x5102,
    kInjectedFailure = 0x5103,
};

/* Not part of the Windows layer, but what Windows returns. */
constexpr HRESULT kNotInitialized = static_cast<HRESULT>(0x800401F0); /* CO_E_NOTINITIALIZED */

struct Property {
    std::u16string name;
    std::vector<BYTE> bytes; /* copied into the caller's buffer, truncated to its size */
    LONG result = 0;
    LONG type = QXVALUETYPE_TEXT;
    /* When set, what the read stores in *written instead of the bytes it copied. */
    bool lie_written = false;
    UINT32 written_reported = 0;
};

/* A text property whose bytes hold value and its terminator. */
Property Text(const std::u16string &name, const std::u16string &value);

struct Component {
    GUID id;
    std::vector<Property> properties;
};

struct Category {
    std::u16string name;
    std::vector<Component> components;
};

struct Registry {
    std::deque<Category> categories; /* a deque, so AddCategory's references stay valid */
    LONG count_result = 0; /* returned by QXEnumComponents(category, NULL, &count) */
    LONG fill_result = 0;  /* returned by QXEnumComponents(category, array, &count) */
    /* When set, what the count call stores, or what the fill call leaves in
     * *count (the array itself never receives more than its capacity). */
    bool lie_count = false;
    UINT32 count_reported = 0;
    bool lie_fill = false;
    UINT32 fill_reported = 0;
    /* Zero-based index of the property read to fail with fail_read_result, or -1. */
    long fail_read = -1;
    LONG fail_read_result = kInjectedFailure;
    /* Observed. */
    long reads = 0;
};

enum class Apartment { None, Sta, Mta };

struct FilterClass {
    CLSID clsid;
    HRESULT result = S_OK;      /* what CoCreateInstance returns */
    bool gives_instance = true; /* whether *object receives an instance */
};

struct Com {
    Apartment apartment = Apartment::None; /* the thread's apartment before the listing */
    HRESULT init_failure = S_OK;           /* when failing, CoInitialize returns this */
    std::vector<FilterClass> classes;
    /* Zero-based index of the CoCreateInstance call to fail with fail_create_result, or -1. */
    long fail_create = -1;
    HRESULT fail_create_result = E_OUTOFMEMORY;
    /* Observed. */
    int init_depth = 0; /* CoInitialize references held */
    int init_calls = 0;
    int uninit_calls = 0;
    int unbalanced_uninit = 0;
    int live_instances = 0;
    std::vector<CLSID> created; /* every class CoCreateInstance was asked for */
    int bad_arguments = 0;      /* outer, context or interface not as a filter test needs */
    int created_without_com = 0;
};

struct Memory {
    /* Zero-based index of the allocation of each kind to fail, or -1. */
    long fail_task_alloc = -1;
    long fail_heap_alloc = -1;
    SIZE_T heap_limit = SIZE_T(1) << 30; /* larger heap requests fail */
    /* Observed. */
    long task_allocs = 0;
    long heap_allocs = 0;
    std::unordered_set<void *> task_blocks;
    std::unordered_set<void *> heap_blocks;
    std::vector<SIZE_T> task_sizes;
    std::vector<SIZE_T> heap_sizes;
    std::vector<SIZE_T> heap_requests; /* every size asked for, granted or not */
    int bad_frees = 0;
};

enum class Call { Count, Fill, Read };

struct CallRecord {
    Call call;
    std::u16string name; /* the category, or the property read */
    GUID id;             /* the component read */
    UINT32 capacity;     /* the fill call's *count on entry */
};

struct World {
    Registry registry;
    Com com;
    Memory memory;
    std::vector<CallRecord> calls;
    bool record_calls = true;
    /* Lookup of components by identifier, remade by every count call. */
    std::unordered_map<std::string, const Component *> index;
};

World &world();
void Reset();

/* A distinct identifier for test number n. */
GUID Id(uint32_t n);

Category &AddCategory(const std::u16string &name);
/* Blocks the library left with the task allocator. */
std::size_t OutstandingTaskBlocks();
std::size_t OutstandingHeapBlocks();

} // namespace fake

#endif
