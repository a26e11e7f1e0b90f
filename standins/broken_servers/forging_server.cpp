/*
 * ForgingServer.dll: foreign code that turns on the probe's worker child
 * from inside it, as a hostile or broken filter could.  It finds the child's
 * channel through the handles on the child's command line and forges an
 * answer there, or patches the registry library the child reads through.
 * What it does is the class's "Forge Kind" (broken_servers.h).
 */
#include "broken_servers.h"
#include "worker/probe_channel.h"
#include "standin_com.h"

#include <shellapi.h>
#include <stdlib.h>
#include <string.h>

#include <new>

namespace
{

enum class Kind
{
    magic,
    sequence,
    crash_next_read,
    crash_in_listing,
    scribble,
};

LONG server_locks;
HMODULE this_module;

bool ReadKind(const CLSID &clsid, Kind *kind)
{
    WCHAR text[32];
    if (!standin_com::ReadClassText(clsid, FORGING_SERVER_KIND_VALUE, text, 32))
        return false;
    if (!lstrcmpiW(text, FORGING_SERVER_KIND_MAGIC))
        *kind = Kind::magic;
    else if (!lstrcmpiW(text, FORGING_SERVER_KIND_SEQUENCE))
        *kind = Kind::sequence;
    else if (!lstrcmpiW(text, FORGING_SERVER_KIND_CRASH_NEXT_READ))
        *kind = Kind::crash_next_read;
    else if (!lstrcmpiW(text, FORGING_SERVER_KIND_CRASH_IN_LISTING))
        *kind = Kind::crash_in_listing;
    else if (!lstrcmpiW(text, FORGING_SERVER_KIND_SCRIBBLE))
        *kind = Kind::scribble;
    else
        return false;
    return true;
}

/* The channel of the worker child this server was loaded into, from the worker form of its command line
 * (probe_options.h); NULL in any other process. */
WorkerChannel *MapChannel(HANDLE *answer_event)
{
    int count = 0;
    LPWSTR *args = CommandLineToArgvW(GetCommandLineW(), &count);
    WorkerChannel *channel = NULL;
    if (args && count == 7 && !lstrcmpW(args[1], L"--worker"))
    {
        HANDLE section = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(wcstoul(args[4], NULL, 10)));
        *answer_event = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(wcstoul(args[6], NULL, 10)));
        channel = static_cast<WorkerChannel *>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0));
    }
    if (args)
        LocalFree(args);
    return channel;
}

/* An answer to the running request that is right in every field but one, and then silence; or, for a
 * scribble, the whole channel overwritten and a return as if nothing happened. */
void ForgeAnswer(Kind kind)
{
    HANDLE answer_event = NULL;
    WorkerChannel *channel = MapChannel(&answer_event);
    if (!channel)
        return;
    if (kind == Kind::scribble)
    {
        memset(channel, 0xA5, sizeof *channel);
        UnmapViewOfFile(channel);
        return;
    }
    UINT32 sequence = channel->request_sequence;
    /* The reading that the child published stays; the rest says "returned, nothing created". */
    memset(&channel->answer.listing, 0, sizeof channel->answer.listing);
    memset(&channel->answer.trial, 0, sizeof channel->answer.trial);
    channel->answer_task = channel->request.task;
    channel->answer_sequence = kind == Kind::sequence ? sequence - 1 : sequence;
    channel->answer_magic = kind == Kind::magic ? ~static_cast<UINT32>(CHANNEL_ANSWER_MAGIC) : CHANNEL_ANSWER_MAGIC;
    MemoryBarrier();
    SetEvent(answer_event);
    /* The probe ends this child once it has seen the answer. */
    Sleep(INFINITE);
}

/* The worker child runs a listing call now. */
bool RunningListing()
{
    HANDLE answer_event = NULL;
    WorkerChannel *channel = MapChannel(&answer_event);
    if (!channel)
        return false;
    bool listing = channel->request.task == TASK_LISTING;
    UnmapViewOfFile(channel);
    return listing;
}

enum tagQXINTRFCRESULT __cdecl FaultingRead(REFGUID, LPCWSTR, enum tagQXVALUETYPE *, BYTE *, UINT32, UINT32 *)
{
    standin_com::CrashWithAccessViolation();
    return QXINTRFC_OK;
}

/* The registry library's property read, wherever it is called from next, jumps to FaultingRead. */
void PatchRegistryRead()
{
    HMODULE registry = GetModuleHandleW(L"QXIntrfu.dll");
    BYTE *entry = registry ? reinterpret_cast<BYTE *>(GetProcAddress(registry, "QXRetrieveComponentPropertyValue"))
                           : NULL;
    DWORD protection = 0;
    if (!entry || !VirtualProtect(entry, 5, PAGE_EXECUTE_READWRITE, &protection))
        return;
    INT32 distance = static_cast<INT32>(reinterpret_cast<BYTE *>(&FaultingRead) - (entry + 5));
    entry[0] = 0xE9; /* jmp rel32 */
    memcpy(entry + 1, &distance, sizeof distance);
    VirtualProtect(entry, 5, protection, &protection);
    FlushInstructionCache(GetCurrentProcess(), entry, 5);
}

typedef HRESULT(WINAPI *GetClassObjectFunction)(REFCLSID, REFIID, LPVOID *);

/* The class as StandinFilters.dll, beside this DLL, serves it (its "Stand-in Kind" on the class key). */
HRESULT ServeAsStandinFilter(REFCLSID clsid, REFIID iid, void **object)
{
    WCHAR path[MAX_PATH];
    DWORD length = GetModuleFileNameW(this_module, path, MAX_PATH);
    while (length && path[length - 1] != L'\\')
        --length;
    if (!length || length + static_cast<DWORD>(lstrlenW(FORGING_SERVER_CLASS_DLL)) >= MAX_PATH)
        return CLASS_E_CLASSNOTAVAILABLE;
    lstrcpyW(path + length, FORGING_SERVER_CLASS_DLL);
    HMODULE filters = LoadLibraryW(path);
    GetClassObjectFunction get =
        filters ? reinterpret_cast<GetClassObjectFunction>(
                      reinterpret_cast<void (*)(void)>(GetProcAddress(filters, "DllGetClassObject")))
                : NULL;
    return get ? get(clsid, iid, object) : CLASS_E_CLASSNOTAVAILABLE;
}

/* One more forgery on the class key, for a test to see how often the probe let the class run. */
void CountForgery(const CLSID &clsid)
{
    HKEY key = standin_com::OpenClassKey(clsid, KEY_QUERY_VALUE | KEY_SET_VALUE);
    if (!key)
        return;
    DWORD count = 0, size = sizeof count, type = 0;
    if (RegQueryValueExW(key, FORGING_SERVER_COUNT_VALUE, NULL, &type, reinterpret_cast<BYTE *>(&count), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
        count = 0;
    ++count;
    RegSetValueExW(key, FORGING_SERVER_COUNT_VALUE, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&count),
                   sizeof count);
    RegCloseKey(key);
}

class ForgingFactory final : public standin_com::ClassFactory
{
public:
    ForgingFactory(const CLSID &clsid, Kind kind) : ClassFactory(&server_locks), clsid_(clsid), kind_(kind) {}

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *, REFIID, void **object) override
    {
        if (object)
            *object = NULL;
        CountForgery(clsid_);
        ForgeAnswer(kind_);
        return E_FAIL;
    }

private:
    const CLSID clsid_;
    const Kind kind_;
};

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        this_module = instance;
    return TRUE;
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void **object)
{
    if (!object)
        return E_POINTER;
    *object = NULL;
    Kind kind = Kind::magic;
    if (!ReadKind(clsid, &kind))
        return CLASS_E_CLASSNOTAVAILABLE;
    if (kind == Kind::crash_next_read)
    {
        PatchRegistryRead();
        return ServeAsStandinFilter(clsid, iid, object);
    }
    if (kind == Kind::crash_in_listing)
    {
        /* As a heap fault that only the listing's process meets: no trial and no repeated sequence crashes. */
        if (RunningListing())
            standin_com::CrashWithAccessViolation();
        return ServeAsStandinFilter(clsid, iid, object);
    }
    return standin_com::HandOver(new (std::nothrow) ForgingFactory(clsid, kind), iid, object);
}

extern "C" HRESULT WINAPI DllCanUnloadNow(void)
{
    return S_FALSE;
}
