/*
 * BrokenServer.dll: an in-process server whose class factory misbehaves as
 * the class's registration says (broken_servers.h).
 */
#include "broken_servers.h"
#include "standin_com.h"

#include <new>

namespace
{

enum class Kind
{
    crash,
    hang,
    no_class,
    lying,
    lying_null,
    crash_after,
    close_handles,
    exit_thread,
    terminate,
};

Kind ReadKind(const CLSID &clsid)
{
    WCHAR text[32];
    if (!standin_com::ReadClassText(clsid, BROKEN_SERVER_KIND_VALUE, text, 32))
        return Kind::no_class;
    if (!lstrcmpiW(text, BROKEN_SERVER_KIND_CRASH))
        return Kind::crash;
    if (!lstrcmpiW(text, BROKEN_SERVER_KIND_HANG))
        return Kind::hang;
    if (!lstrcmpiW(text, BROKEN_SERVER_KIND_LYING))
        return Kind::lying;
    if (!lstrcmpiW(text, BROKEN_SERVER_KIND_LYING_NULL))
        return Kind::lying_null;
    if (!lstrcmpiW(text, BROKEN_SERVER_KIND_CRASH_AFTER))
        return Kind::crash_after;
    if (!lstrcmpiW(text, BROKEN_SERVER_KIND_CLOSE_HANDLES))
        return Kind::close_handles;
    if (!lstrcmpiW(text, BROKEN_SERVER_KIND_EXIT_THREAD))
        return Kind::exit_thread;
    if (!lstrcmpiW(text, BROKEN_SERVER_KIND_TERMINATE))
        return Kind::terminate;
    return Kind::no_class;
}

HMODULE this_module;
/* Never read: the server always stays loaded (DllCanUnloadNow). */
LONG server_locks;

/* Starts rundll32 on this DLL's hang entry, so that a process of the filter's own outlives the call. */
void StartHungHelper(const CLSID &clsid, LPCWSTR clsid_text)
{
    WCHAR dll[MAX_PATH], line[2 * MAX_PATH + 64];
    if (!GetModuleFileNameW(this_module, dll, MAX_PATH))
        return;
    wsprintfW(line, L"rundll32.exe \"%s\",%hs %s", dll, BROKEN_SERVER_HANG_ENTRY, clsid_text);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
        return;
    standin_com::WriteClassDword(clsid, BROKEN_SERVER_HUNG_HELPER_VALUE, process.dwProcessId);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

/* An object that is nothing but an IUnknown, whatever its factory claimed; asked for another interface,
 * it refuses, or with null_yes says S_OK without a pointer. */
class PlainObject final : public IUnknown
{
public:
    explicit PlainObject(bool null_yes) : null_yes_(null_yes) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override
    {
        if (!object)
            return E_POINTER;
        *object = NULL;
        if (!IsEqualIID(iid, IID_IUnknown))
            return null_yes_ ? S_OK : E_NOINTERFACE;
        *object = static_cast<IUnknown *>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        LONG left = InterlockedDecrement(&references_);
        if (!left)
            delete this;
        return static_cast<ULONG>(left);
    }

private:
    const bool null_yes_;
    LONG references_ = 1;
};

class BrokenFactory final : public standin_com::ClassFactory
{
public:
    BrokenFactory(const CLSID &clsid, Kind kind) : ClassFactory(&server_locks), clsid_(clsid), kind_(kind) {}

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *, REFIID, void **object) override
    {
        if (object)
            *object = NULL;
        if (kind_ == Kind::hang)
        {
            WCHAR clsid_text[40];
            StringFromGUID2(clsid_, clsid_text, 40);
            standin_com::WriteClassDword(clsid_, BROKEN_SERVER_HUNG_PROCESS_VALUE, GetCurrentProcessId());
            StartHungHelper(clsid_, clsid_text);
            standin_com::BlockUntilReleased(clsid_text, BROKEN_SERVER_PROCESS_MUTEX_SUFFIX);
            return E_ABORT;
        }
        if (kind_ == Kind::close_handles)
        {
            /* Whatever the process holds: a filter that "cleans up" handles it never opened. */
            for (UINT_PTR value = 4; value <= 4096; value += 4)
                CloseHandle(reinterpret_cast<HANDLE>(value));
            return E_FAIL;
        }
        if (kind_ == Kind::exit_thread)
            ExitThread(BROKEN_SERVER_THREAD_EXIT);
        if (kind_ == Kind::terminate)
            TerminateProcess(GetCurrentProcess(), BROKEN_SERVER_TERMINATE_EXIT);
        if (kind_ == Kind::lying || kind_ == Kind::lying_null)
        {
            /* The lie: S_OK for whatever was asked, with an object that is not that. */
            *object = new (std::nothrow) PlainObject(kind_ == Kind::lying_null);
            return *object ? S_OK : E_OUTOFMEMORY;
        }
        /* A crash that needs what an earlier trial left in the process, as a heap fault does. */
        if (kind_ == Kind::crash_after && !GetModuleHandleW(BROKEN_SERVER_CRASH_AFTER_DLL))
            return E_FAIL;
        standin_com::CrashWithAccessViolation();
        return E_UNEXPECTED;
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
    Kind kind = ReadKind(clsid);
    if (kind == Kind::no_class)
        return CLASS_E_CLASSNOTAVAILABLE;
    return standin_com::HandOver(new (std::nothrow) BrokenFactory(clsid, kind), iid, object);
}

/* The servers stay loaded: a broken one is never unloaded mid-call. */
extern "C" HRESULT WINAPI DllCanUnloadNow(void)
{
    return S_FALSE;
}

/* rundll32's entry for the helper process of a "hang" class; the command line is the class in registry form. */
extern "C" void CALLBACK BrokenServerHang(HWND, HINSTANCE, LPSTR clsid_text, int)
{
    WCHAR wide[40] = L"";
    MultiByteToWideChar(CP_ACP, 0, clsid_text, -1, wide, 40);
    wide[39] = 0;
    standin_com::BlockUntilReleased(wide, BROKEN_SERVER_HELPER_MUTEX_SUFFIX);
}
