/*
 * What a host that loads Pellorvane.dll for each query pays for the load:
 * LoadLibrary plus FreeLibrary of the shipped DLL against the same of an
 * empty DLL with the same imports (empty_dll.cpp), in interleaved rounds.
 * ole32 and the registry library are held loaded, as a host has them, so
 * both sides pay only for mapping, binding and the entry point.
 *
 *   pellorvane_load_bench [--rounds 21] [--loads 200] [--dll PATH] [--verbose]
 *
 * Prints "wine load ratio <r>", r being the median over the rounds of the
 * time per load and unload of the DLL over that of the empty one, and the
 * two medians in microseconds.  --dll measures another build of the DLL.
 */
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "standin_registration.h"
#include "timing.h"

namespace {

/* Seconds per load and unload over a batch; a negative time when a load fails. */
double TimeLoads(const std::wstring &path, unsigned loads)
{
    const double start = Now();
    for (unsigned i = 0; i < loads; ++i)
    {
        HMODULE module = LoadLibraryW(path.c_str());
        if (!module)
        {
            std::fprintf(stderr, "load bench: LoadLibrary failed: %lu\n", GetLastError());
            return -1;
        }
        FreeLibrary(module);
    }
    return (Now() - start) / loads;
}

} // namespace

int main(int argc, char **argv)
{
    unsigned rounds = 21, loads = 200;
    std::wstring dll = standin::ProgramDirectory() + L"Pellorvane.dll";
    const std::wstring empty = standin::ProgramDirectory() + L"PellorvaneEmpty.dll";
    bool verbose = false, usable = true;
    for (int i = 1; i < argc && usable; ++i)
    {
        const bool has_value = i + 1 < argc;
        if (!std::strcmp(argv[i], "--verbose"))
            verbose = true;
        else if (!std::strcmp(argv[i], "--rounds") && has_value)
            rounds = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--loads") && has_value)
            loads = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--dll") && has_value)
        {
            WCHAR path[MAX_PATH];
            ++i;
            usable = MultiByteToWideChar(CP_ACP, 0, argv[i], -1, path, MAX_PATH) > 0 &&
                     GetFullPathNameW(std::wstring(path).c_str(), MAX_PATH, path, NULL) > 0;
            dll = path;
        }
        else
            usable = false;
    }
    if (!usable || !rounds || !loads)
    {
        std::fprintf(stderr, "usage: pellorvane_load_bench [--rounds N] [--loads N] [--dll PATH] [--verbose]\n");
        return 2;
    }

    /* A host has these loaded already; the DLL's import of QXIntrfu.dll
     * binds to this module, whichever directory the DLL comes from. */
    HMODULE ole32 = LoadLibraryW(L"ole32.dll");
    HMODULE registry = LoadLibraryW((standin::ProgramDirectory() + L"QXIntrfu.dll").c_str());
    if (!ole32 || !registry)
    {
        std::fprintf(stderr, "load bench: ole32.dll or QXIntrfu.dll cannot be loaded: %lu\n", GetLastError());
        return 1;
    }

    /* Warm: both files in the cache, the loader's paths taken once. */
    bool failed = TimeLoads(dll, 10) < 0 || TimeLoads(empty, 10) < 0;
    std::vector<double> dll_times, empty_times, ratios;
    for (unsigned r = 0; r < rounds && !failed; ++r)
    {
        double dll_time, empty_time;
        if (r % 2)
        {
            empty_time = TimeLoads(empty, loads);
            dll_time = TimeLoads(dll, loads);
        }
        else
        {
            dll_time = TimeLoads(dll, loads);
            empty_time = TimeLoads(empty, loads);
        }
        failed = dll_time < 0 || empty_time < 0;
        if (verbose)
            std::fprintf(stderr, "  round %u: %u loads, DLL %.1f us, empty %.1f us\n", r, loads, dll_time * 1e6,
                         empty_time * 1e6);
        dll_times.push_back(dll_time);
        empty_times.push_back(empty_time);
        ratios.push_back(dll_time / empty_time);
    }
    FreeLibrary(registry);
    FreeLibrary(ole32);
    if (failed)
        return 1;
    std::printf("wine load ratio %.3f\n", Median(ratios));
    std::printf("wine load us %.1f empty %.1f\n", Median(dll_times) * 1e6, Median(empty_times) * 1e6);
    return 0;
}
