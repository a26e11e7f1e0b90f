/*
 * The endurance run: both listings of the built Pellorvane.dll, called
 * without pause from 16 threads (--threads) in each apartment kind (none, STA, MTA) at
 * once, over whatever the stand-in registry holds (scripts/soak.sh registers
 * the demo's components and a thousand generated ones).
 *
 *   pellorvane_soak [--seconds 600] [--threads 16] [--rounds 0] [--samples FILE] [--interval 10]
 *                   [--inject FAULT]
 *
 * The first list of each listing, taken on the main thread before the others
 * start, is the reference every later list must equal.  Once every thread has
 * made its first calls (the warm-up) and again when time is up, all threads
 * wait, no call in flight, while the process's private bytes, its handle
 * count and the stand-in filters alive are sampled; --samples also writes a
 * sample every --interval seconds while the threads run.  The --seconds
 * count from the end of the warm-up, and time is up only once every thread
 * has also called both listings --rounds times since then.  --threads is
 * the number of threads in each apartment kind.  The last line is
 *
 *   soak: warm-up W calls in S s; measured C calls in T s (R calls/s, F to G rounds a thread);
 *   M mismatches, private bytes A -> B, handles H -> K, live filters L
 *
 * and the exit code is nonzero on any mismatch or failed call, a filter
 * still alive at the end, private bytes grown by more than 5 %, or handles
 * grown by more than 16.
 *
 * --inject makes every call after the listing do what a faulty DLL would:
 * leak-memory (64 KiB written and kept), leak-handle (an event), leak-filter
 * (a stand-in filter object), or alter-list (one list, once, gets a format
 * more).  scripts/soak.sh runs each as a negative control: the run must fail,
 * with the message of the check that catches it.
 */
#include <windows.h>
#include <objbase.h>
#include <psapi.h>
#include <winternl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "apartment.h"
#include "pellorvane_test.h"

namespace
{

enum
{
    MAX_THREADS_PER_APARTMENT = 16,
    MAX_THREADS = 3 * MAX_THREADS_PER_APARTMENT,
    /* Mismatches printed in full; the rest are only counted. */
    MISMATCHES_SHOWN = 5,
    /* Allowed growth from the warm-up to the end. */
    PRIVATE_BYTES_GROWTH_PERCENT = 5,
    HANDLES_GROWTH = 16,
    /* A call that takes longer than this under full load counts as hung. */
    GATE_TIMEOUT_MS = 10 * 60 * 1000,
    /* Leaked per call by --inject leak-memory: past the 5 % within 96 calls. */
    LEAKED_BYTES_PER_CALL = 64 * 1024
};

enum class Fault
{
    none,
    leak_memory,
    leak_handle,
    leak_filter,
    alter_list
};

struct FaultName
{
    const char *name;
    Fault fault;
};

const FaultName fault_names[] = {
    {"leak-memory", Fault::leak_memory},
    {"leak-handle", Fault::leak_handle},
    {"leak-filter", Fault::leak_filter},
    {"alter-list", Fault::alter_list},
};

/* The class of the filter objects --inject leak-filter leaves alive; the stand-in serves any. */
const CLSID leaked_filter_class = {0x5d0e1a10, 0x7c55, 0x4b8e, {0x9e, 0x63, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};

struct Reference
{
    std::wstring playback;
    std::wstring encoder;
};

/*
 * A meeting point: every thread that passes it counts itself in and waits
 * until the main thread opens it; the main thread learns when all are in.
 */
struct Gate
{
    volatile LONG arrived;
    LONG expected;
    HANDLE all_arrived; /* manual reset, set by the last thread in */
    HANDLE open;        /* manual reset, set by the main thread */
};

struct Run
{
    PellorvaneDll dll;
    Reference reference;
    Fault fault;
    volatile LONG lists_altered;
    HANDLE start; /* manual reset: the threads begin together */
    Gate warmed_up;
    Gate finished;
    volatile LONG stop;
    volatile LONG calls;
    volatile LONG mismatches;
    /* Rounds (both listings once) after the warm-up: the fewest and the most of any thread. */
    LONG fewest_rounds, most_rounds;
};

struct Caller
{
    Run *run;
    Apartment apartment;
    int index;
    volatile LONG rounds; /* after the warm-up */
};

struct Sample
{
    double seconds;
    LONG calls;
    SIZE_T private_bytes;
    DWORD handles;
    LONG live_filters;
};

/* Seconds; milliseconds are fine enough for a run of minutes. */
double Now()
{
    return static_cast<double>(GetTickCount64()) / 1000;
}

bool MakeGate(Gate *gate)
{
    gate->arrived = 0;
    gate->expected = 0;
    gate->all_arrived = CreateEventW(NULL, TRUE, FALSE, NULL);
    gate->open = CreateEventW(NULL, TRUE, FALSE, NULL);
    return gate->all_arrived && gate->open;
}

void CloseGate(Gate *gate)
{
    if (gate->all_arrived)
        CloseHandle(gate->all_arrived);
    if (gate->open)
        CloseHandle(gate->open);
}

void PassGate(Gate *gate)
{
    if (InterlockedIncrement(&gate->arrived) == gate->expected)
        SetEvent(gate->all_arrived);
    WaitForSingleObject(gate->open, INFINITE);
}

/* A stand-in filter object that nothing releases, made through the filter DLL's class factory. */
void LeakFilter()
{
    typedef HRESULT(WINAPI * GetClassObject)(REFCLSID, REFIID, void **);
    const GetClassObject get_class_object = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(STANDIN_FILTERS_DLL), "DllGetClassObject")));
    IClassFactory *factory = NULL;
    if (!get_class_object ||
        FAILED(get_class_object(leaked_filter_class, IID_IClassFactory, reinterpret_cast<void **>(&factory))))
        return;
    IUnknown *filter = NULL;
    factory->CreateInstance(NULL, IID_IUnknown, reinterpret_cast<void **>(&filter));
    factory->Release();
}

/* What --inject does after each call: the fault of a DLL that the checks must catch. */
void InjectFault(Run &run, Listing *seen)
{
    switch (run.fault)
    {
    case Fault::leak_memory:
        if (void *block = HeapAlloc(GetProcessHeap(), 0, LEAKED_BYTES_PER_CALL))
            std::memset(block, 0xa5, LEAKED_BYTES_PER_CALL);
        break;
    case Fault::leak_handle: CreateEventW(NULL, TRUE, FALSE, NULL); break;
    case Fault::leak_filter: LeakFilter(); break;
    case Fault::alter_list:
        if (InterlockedExchange(&run.lists_altered, 1) == 0)
            seen->formats += L",altered";
        break;
    case Fault::none: break;
    }
}

/* One call of a listing, its list compared with the reference and freed. */
void CallAndCompare(Caller &caller, bool encoder)
{
    Run &run = *caller.run;
    Listing seen = CallListing(__LINE__, encoder ? run.dll.encoder_formats : run.dll.playback_formats);
    InjectFault(run, &seen);
    InterlockedIncrement(&run.calls);
    const std::wstring &expected = encoder ? run.reference.encoder : run.reference.playback;
    if (seen.result == 0 && seen.formats == expected)
        return;
    if (InterlockedIncrement(&run.mismatches) <= MISMATCHES_SHOWN)
        std::fprintf(stderr, "soak: thread %d (%s): %s listing gave %#lx %s, the first gave %s\n", caller.index,
                     ApartmentName(caller.apartment), encoder ? "encoder" : "playback",
                     static_cast<unsigned long>(seen.result), check::Text(seen.formats).c_str(),
                     check::Text(expected).c_str());
}

/* Both listings once; which goes first alternates, so that they overlap both ways across threads. */
void CallBoth(Caller &caller, unsigned round)
{
    const bool encoder_first = (round + static_cast<unsigned>(caller.index)) % 2 == 0;
    CallAndCompare(caller, encoder_first);
    CallAndCompare(caller, !encoder_first);
}

DWORD WINAPI CallUntilStopped(void *parameter)
{
    Caller &caller = *static_cast<Caller *>(parameter);
    Run &run = *caller.run;
    const HRESULT entered = EnterApartment(caller.apartment);
    if (entered != S_OK)
        std::fprintf(stderr, "soak: thread %d: entering the %s gave %#lx\n", caller.index,
                     ApartmentName(caller.apartment), static_cast<unsigned long>(entered));
    WaitForSingleObject(run.start, INFINITE);
    unsigned round = 0;
    CallBoth(caller, round++);
    PassGate(&run.warmed_up);
    while (!run.stop)
    {
        CallBoth(caller, round++);
        InterlockedIncrement(&caller.rounds);
    }
    /* Still alive, with its apartment, while the end is sampled. */
    PassGate(&run.finished);
    if (SUCCEEDED(entered) && caller.apartment != Apartment::none)
        CoUninitialize();
    return 0;
}

/* The process's committed private memory; 0 when it cannot be had. */
SIZE_T PrivateBytes()
{
    PROCESS_MEMORY_COUNTERS_EX memory = {};
    memory.cb = sizeof(memory);
    if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&memory),
                              sizeof(memory)))
        return 0;
    /* Windows gives both the same commit charge; Wine 8 fills in only PagefileUsage. */
    return memory.PrivateUsage ? memory.PrivateUsage : memory.PagefileUsage;
}

/* An entry of the system handle table (NtQuerySystemInformation class 16). */
struct SystemHandleEntry
{
    ULONG owner_process;
    BYTE object_type;
    BYTE flags;
    USHORT handle;
    void *object;
    ACCESS_MASK access;
};

struct SystemHandleTable
{
    ULONG count;
    SystemHandleEntry entries[1];
};

/* The process's open handles; 0 when they cannot be counted. */
DWORD HandleCount()
{
    DWORD handles = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &handles) && handles > 0)
        return handles;
    /* Wine 8 answers 0, which no live process has: count the process's
     * entries in the system's handle table instead. */
    enum
    {
        SYSTEM_HANDLE_INFORMATION = 16,
        TABLE_BYTES = 4 << 20
    };
    static ULONG_PTR table_storage[TABLE_BYTES / sizeof(ULONG_PTR)];
    const SystemHandleTable &table = *reinterpret_cast<const SystemHandleTable *>(table_storage);
    ULONG written = 0;
    if (NtQuerySystemInformation(static_cast<SYSTEM_INFORMATION_CLASS>(SYSTEM_HANDLE_INFORMATION), table_storage,
                                 sizeof(table_storage), &written) != 0)
        return 0;
    const ULONG process = GetCurrentProcessId();
    for (ULONG i = 0; i < table.count; ++i)
        if (table.entries[i].owner_process == process)
            ++handles;
    return handles;
}

/* Only the main thread samples, so the handle table's buffer is its alone. */
Sample TakeSample(const Run &run, const standin::FilterCounters &counters, double started)
{
    return {Now() - started, run.calls, PrivateBytes(), HandleCount(), counters.Live()};
}

void WriteSample(FILE *samples, const char *phase, const Sample &sample)
{
    if (!samples)
        return;
    std::fprintf(samples, "%.1f\t%ld\t%lu\t%lu\t%ld\t%s\n", sample.seconds, sample.calls,
                 static_cast<unsigned long>(sample.private_bytes), static_cast<unsigned long>(sample.handles),
                 sample.live_filters, phase);
    std::fflush(samples);
}

/* Waits until every thread has reached the gate; false when some never did. */
bool WaitForGate(const Gate &gate, const char *what)
{
    if (WaitForSingleObject(gate.all_arrived, GATE_TIMEOUT_MS) == WAIT_OBJECT_0)
        return true;
    std::fprintf(stderr, "soak: only %ld of %ld threads reached the %s\n", gate.arrived, gate.expected, what);
    return false;
}

/* The reference lists, from the main thread alone; false when a listing fails or gives nothing. */
bool TakeReference(Run *run)
{
    const Listing playback = CallListing(__LINE__, run->dll.playback_formats);
    const Listing encoder = CallListing(__LINE__, run->dll.encoder_formats);
    if (playback.result != 0 || encoder.result != 0 || playback.formats.empty() || encoder.formats.empty())
    {
        std::fprintf(stderr, "soak: the first listings gave %#lx %s and %#lx %s; is anything registered?\n",
                     static_cast<unsigned long>(playback.result), check::Text(playback.formats).c_str(),
                     static_cast<unsigned long>(encoder.result), check::Text(encoder.formats).c_str());
        return false;
    }
    run->reference = {playback.formats, encoder.formats};
    std::fprintf(stderr, "soak: playback list %s\nsoak: encoder list %s\n", check::Text(playback.formats).c_str(),
                 check::Text(encoder.formats).c_str());
    return true;
}

struct Options
{
    double seconds = 600;
    int threads_per_apartment = MAX_THREADS_PER_APARTMENT;
    long rounds = 0;
    double interval = 10;
    const char *samples = NULL;
    Fault fault = Fault::none;
};

bool ParseFault(const char *name, Fault *fault)
{
    for (const FaultName &entry : fault_names)
        if (std::strcmp(name, entry.name) == 0)
        {
            *fault = entry.fault;
            return true;
        }
    return false;
}

bool ParseOptions(int argc, char **argv, Options *options)
{
    for (int i = 1; i < argc; ++i)
    {
        const bool has_value = i + 1 < argc;
        if (has_value && std::strcmp(argv[i], "--seconds") == 0)
            options->seconds = std::atof(argv[++i]);
        else if (has_value && std::strcmp(argv[i], "--threads") == 0)
            options->threads_per_apartment = std::atoi(argv[++i]);
        else if (has_value && std::strcmp(argv[i], "--rounds") == 0)
            options->rounds = std::atol(argv[++i]);
        else if (has_value && std::strcmp(argv[i], "--interval") == 0)
            options->interval = std::atof(argv[++i]);
        else if (has_value && std::strcmp(argv[i], "--samples") == 0)
            options->samples = argv[++i];
        else if (has_value && std::strcmp(argv[i], "--inject") == 0)
        {
            if (!ParseFault(argv[++i], &options->fault))
                return false;
        }
        else
            return false;
    }
    return options->seconds >= 0 && options->interval > 0 && options->threads_per_apartment >= 1 &&
           options->threads_per_apartment <= MAX_THREADS_PER_APARTMENT && options->rounds >= 0;
}

/* The fewest rounds any of the callers has made since the warm-up. */
LONG FewestRounds(const Caller *callers, int count)
{
    LONG fewest = count > 0 ? callers[0].rounds : 0;
    for (int i = 1; i < count; ++i)
        if (callers[i].rounds < fewest)
            fewest = callers[i].rounds;
    return fewest;
}

/* Runs the threads until time is up; false when they could not be run to the end. */
bool CallFromAllThreads(Run *run, const standin::FilterCounters &counters, const Options &options, FILE *samples,
                        Sample *warm, Sample *end)
{
    static const Apartment apartments[] = {Apartment::none, Apartment::sta, Apartment::mta};
    Caller callers[MAX_THREADS];
    HANDLE threads[MAX_THREADS];
    const int thread_count = 3 * options.threads_per_apartment;
    int started = 0;
    for (int i = 0; i < thread_count; ++i)
    {
        callers[i] = {run, apartments[i / options.threads_per_apartment], i, 0};
        threads[i] = CreateThread(NULL, 0, CallUntilStopped, &callers[i], 0, NULL);
        if (!threads[i])
        {
            std::fprintf(stderr, "soak: CreateThread failed: %lu\n", GetLastError());
            break;
        }
        ++started;
    }
    run->warmed_up.expected = started;
    run->finished.expected = started;
    const double began = Now();
    SetEvent(run->start);

    bool ran = started == thread_count && WaitForGate(run->warmed_up, "end of the warm-up");
    if (ran)
    {
        *warm = TakeSample(*run, counters, began);
        WriteSample(samples, "warm", *warm);
    }
    /* Opened also on failure, so that every started thread can end. */
    SetEvent(run->warmed_up.open);
    /* The measured part: the warm-up (threads starting, first loads) is not part of it. */
    const double deadline = Now() + options.seconds;
    for (double next = Now() + options.interval; ran && Now() < deadline; next += options.interval)
    {
        const double wake = next < deadline ? next : deadline;
        const double wait = wake - Now();
        if (wait > 0)
            Sleep(static_cast<DWORD>(wait * 1000));
        if (wake == next)
            WriteSample(samples, "run", TakeSample(*run, counters, began));
    }
    /* Slower than expected: on until each thread has made its rounds, within the gates' limit. */
    const double rounds_limit = Now() + static_cast<double>(GATE_TIMEOUT_MS) / 1000.0;
    while (ran && FewestRounds(callers, started) < options.rounds && Now() < rounds_limit)
        Sleep(100);
    run->stop = 1;
    ran = WaitForGate(run->finished, "end") && ran;
    run->fewest_rounds = FewestRounds(callers, started);
    run->most_rounds = 0;
    for (int i = 0; i < started; ++i)
        if (callers[i].rounds > run->most_rounds)
            run->most_rounds = callers[i].rounds;
    if (ran && run->fewest_rounds < options.rounds)
    {
        std::fprintf(stderr, "soak: a thread made only %ld of its %ld rounds\n", run->fewest_rounds, options.rounds);
        ran = false;
    }
    if (ran)
    {
        *end = TakeSample(*run, counters, began);
        WriteSample(samples, "end", *end);
    }
    SetEvent(run->finished.open);
    if (started > 0 && WaitForMultipleObjects(static_cast<DWORD>(started), threads, TRUE, GATE_TIMEOUT_MS) >=
                           WAIT_OBJECT_0 + static_cast<DWORD>(started))
    {
        std::fprintf(stderr, "soak: threads did not end\n");
        ran = false;
    }
    for (int i = 0; i < started; ++i)
        CloseHandle(threads[i]);
    return ran;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!ParseOptions(argc, argv, &options))
    {
        std::fprintf(stderr, "usage: pellorvane_soak [--seconds 600] [--threads 1-16] [--rounds 0] [--samples FILE] "
                             "[--interval 10] [--inject leak-memory|leak-handle|leak-filter|alter-list]\n");
        return 2;
    }
    static Run run = {};
    static const standin::FilterCounters counters;
    run.dll = LoadPellorvane();
    run.fault = options.fault;
    if (!run.dll.module || !run.dll.encoder_formats || !run.dll.playback_formats || !counters.loaded())
    {
        std::fprintf(stderr, "soak: Pellorvane.dll or the stand-in filter DLL did not load\n");
        return 1;
    }
    if (!TakeReference(&run))
        return 1;

    FILE *samples = NULL;
    if (options.samples)
    {
        samples = std::fopen(options.samples, "w");
        if (!samples)
        {
            std::fprintf(stderr, "soak: cannot write %s\n", options.samples);
            return 1;
        }
        std::fprintf(samples, "# seconds\tcalls\tprivate_bytes\thandles\tlive_filters\tphase\n");
    }

    Sample warm = {}, end = {};
    bool ran = false;
    run.start = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (run.start && MakeGate(&run.warmed_up) && MakeGate(&run.finished))
        ran = CallFromAllThreads(&run, counters, options, samples, &warm, &end);
    else
        std::fprintf(stderr, "soak: CreateEvent failed: %lu\n", GetLastError());
    CloseGate(&run.finished);
    CloseGate(&run.warmed_up);
    if (run.start)
        CloseHandle(run.start);
    if (samples)
        std::fclose(samples);

    const double measured = end.seconds - warm.seconds;
    const LONG measured_calls = end.calls - warm.calls;
    std::printf("soak: warm-up %ld calls in %.1f s; measured %ld calls in %.1f s (%.1f calls/s, %ld to %ld rounds a "
                "thread); %ld mismatches, private bytes %lu -> %lu, handles %lu -> %lu, live filters %ld\n",
                warm.calls, warm.seconds, measured_calls, measured,
                measured > 0 ? static_cast<double>(measured_calls) / measured : 0.0, run.fewest_rounds,
                run.most_rounds, run.mismatches, static_cast<unsigned long>(warm.private_bytes),
                static_cast<unsigned long>(end.private_bytes), static_cast<unsigned long>(warm.handles),
                static_cast<unsigned long>(end.handles), end.live_filters);
    std::fflush(stdout);

    const bool memory_grew = static_cast<unsigned long long>(end.private_bytes) * 100 >
                             static_cast<unsigned long long>(warm.private_bytes) * (100 + PRIVATE_BYTES_GROWTH_PERCENT);
    const bool handles_grew = end.handles > warm.handles + HANDLES_GROWTH;
    if (memory_grew)
        std::fprintf(stderr, "soak: private bytes grew by more than %d %%\n", PRIVATE_BYTES_GROWTH_PERCENT);
    if (handles_grew)
        std::fprintf(stderr, "soak: handles grew by more than %d\n", HANDLES_GROWTH);
    if (end.live_filters != 0)
        std::fprintf(stderr, "soak: %ld stand-in filters still alive\n", end.live_filters);
    if (ran && (warm.private_bytes == 0 || warm.handles == 0))
        std::fprintf(stderr, "soak: private bytes or handles could not be sampled\n");
    if (check::failed)
        std::fprintf(stderr, "soak: %ld ownership checks failed\n", check::failed.load());
    const bool passed = ran && run.mismatches == 0 && end.live_filters == 0 && !memory_grew && !handles_grew &&
                        warm.private_bytes > 0 && warm.handles > 0 && check::failed == 0;
    return passed ? 0 : 1;
}
