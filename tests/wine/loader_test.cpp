/*
 * The DLL in a host's process over its lifetime: loaded and unloaded again
 * and again, with threads that started before the load and threads that
 * start after it, exiting while it is loaded and after it is gone.  Loading
 * it maps nothing but itself (its imports are loaded first), and unloading
 * it really unmaps it: nothing it did pins it or leaves a module behind.
 */
#include "pellorvane_test.h"

#include <psapi.h>

#include <set>
#include <vector>

using standin::decoder_category;
using standin::RegistryRoot;

static std::set<HMODULE> LoadedModules()
{
    HMODULE modules[1024];
    DWORD needed = 0;
    std::set<HMODULE> loaded;
    ok(EnumProcessModules(GetCurrentProcess(), modules, sizeof(modules), &needed), "EnumProcessModules failed: %lu",
       GetLastError());
    for (DWORD i = 0; i < needed / sizeof(HMODULE) && i < 1024; ++i)
        loaded.insert(modules[i]);
    return loaded;
}

static std::wstring ModuleName(HMODULE module)
{
    WCHAR name[MAX_PATH] = L"";
    GetModuleBaseNameW(GetCurrentProcess(), module, name, MAX_PATH);
    return name;
}

/* A thread that waits to be told to call the playback listing, then to exit. */
struct Worker
{
    HANDLE call_now;
    HANDLE exit_now;
    HANDLE called;
    PFN_QXGetSupportedPlaybackFormat playback;
    LONG result;
    std::wstring formats;
    HANDLE thread;
};

static DWORD WINAPI WorkerMain(void *argument)
{
    Worker *worker = static_cast<Worker *>(argument);
    HANDLE events[] = {worker->call_now, worker->exit_now};
    while (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0)
    {
        LPWSTR list = NULL;
        worker->result = worker->playback(&list);
        worker->formats = worker->result == 0 && list ? list : L"";
        CoTaskMemFree(list);
        SetEvent(worker->called);
    }
    return 0;
}

static void StartWorker(Worker *worker)
{
    worker->call_now = CreateEventW(NULL, FALSE, FALSE, NULL);
    worker->exit_now = CreateEventW(NULL, TRUE, FALSE, NULL);
    worker->called = CreateEventW(NULL, FALSE, FALSE, NULL);
    worker->thread = CreateThread(NULL, 0, WorkerMain, worker, 0, NULL);
    ok(worker->thread != NULL, "CreateThread failed: %lu", GetLastError());
}

static void CallOnWorker(int line, Worker *worker, PFN_QXGetSupportedPlaybackFormat playback, const wchar_t *expected)
{
    worker->playback = playback;
    worker->result = -100;
    SetEvent(worker->call_now);
    ok_at(line, WaitForSingleObject(worker->called, 10000) == WAIT_OBJECT_0, "the worker did not answer");
    ok_at(line, worker->result == 0 && worker->formats == expected, "result %ld, list %s", worker->result,
          check::Text(worker->formats).c_str());
}

static void StopWorker(Worker *worker)
{
    SetEvent(worker->exit_now);
    ok(WaitForSingleObject(worker->thread, 10000) == WAIT_OBJECT_0, "the worker did not exit");
    CloseHandle(worker->thread);
    CloseHandle(worker->call_now);
    CloseHandle(worker->exit_now);
    CloseHandle(worker->called);
}

static void TestLifetime()
{
    RegistryRoot root(L"loader");
    ok(root.AddComponent(decoder_category, standin::NewGuid(), 1, {{L"Media Format", L"mp3,wav"}}) == 0,
       "registration failed");
    const std::wstring path = standin::ProgramDirectory() + L"Pellorvane.dll";

    /* Its imports stay loaded throughout, so what loading adds is the DLL alone. */
    HMODULE registry = LoadLibraryW((standin::ProgramDirectory() + L"QXIntrfu.dll").c_str());
    HMODULE ole32 = LoadLibraryW(L"ole32.dll");
    ok(registry && ole32, "imports not loadable: %p %p", static_cast<void *>(registry), static_cast<void *>(ole32));

    Worker before_load = {};
    StartWorker(&before_load);

    for (int round = 0; round < 20; ++round)
    {
        std::set<HMODULE> modules_before = LoadedModules();
        HMODULE module = LoadLibraryW(path.c_str());
        ok(module != NULL, "round %d: LoadLibrary failed: %lu", round, GetLastError());
        if (!module)
            break;
        std::set<HMODULE> modules_loaded = LoadedModules();
        for (HMODULE added : modules_loaded)
            if (!modules_before.count(added))
                ok(added == module, "round %d: loading it also loaded %s", round, check::Text(ModuleName(added)).c_str());
        auto playback = ExportedFunction<PFN_QXGetSupportedPlaybackFormat>(module, "QXGetSupportedPlaybackFormat");

        /* A thread from before the load, one from after it that exits while
         * the DLL is loaded, and one that outlives the DLL. */
        CallOnWorker(__LINE__, &before_load, playback, L"mp3,wav");
        Worker after_load = {}, outliving = {};
        StartWorker(&after_load);
        StartWorker(&outliving);
        CallOnWorker(__LINE__, &after_load, playback, L"mp3,wav");
        CallOnWorker(__LINE__, &outliving, playback, L"mp3,wav");
        StopWorker(&after_load);

        ok(FreeLibrary(module), "round %d: FreeLibrary failed: %lu", round, GetLastError());
        ok(GetModuleHandleW(L"Pellorvane.dll") == NULL, "round %d: the DLL is still mapped after FreeLibrary", round);
        std::set<HMODULE> modules_after = LoadedModules();
        ok(modules_after == modules_before, "round %d: %zu modules before the load, %zu after the unload", round,
           modules_before.size(), modules_after.size());
        StopWorker(&outliving);
    }
    StopWorker(&before_load);
    FreeLibrary(ole32);
    FreeLibrary(registry);
}

int main()
{
    TestLifetime();
    return check::Finish("loader_test");
}
