/*
 * BrokenServer.dll: an in-process server whose class factory misbehaves as
 * the class's registration says (broken_servers.h).
 */
#include "broken_servers.h"

#include <windows.h>
#include <objbase.h>

#include <new>

namespace
{

enum class Kind
{
    crash,
    hang,
    no_class,
};

/* The class key HKCR\CLSID\{clsid}, opened for reading and writing, or NULL. */
HKEY OpenClassKey(const CLSID &clsid)
{
    WCHAR name[64] = L"CLSID\\";
    StringFromGUID2(clsid, name + 6, 40);
    HKEY key = NULL;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, name, 0, KEY_READ | KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return NULL;
    return key;
}

Kind ReadKind(const CLSID &clsid)
{
    Kind kind = Kind::no_class;
    HKEY key = OpenClassKey(clsid);
    if (!key)
        return kind;
    WCHAR text[32] = L"";
    DWORD type = 0, size = sizeof(text) - sizeof(WCHAR);
    if (RegQueryValueExW(key, BROKEN_SERVER_KIND_VALUE, NULL, &type, reinterpret_cast<BYTE *>(text), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ)
    {
        text[size / sizeof(WCHAR)] = 0;
        if (!lstrcmpiW(text, BROKEN_SERVER_KIND_CRASH))
            kind = Kind::crash;
        else if (!lstrcmpiW(text, BROKEN_SERVER_KIND_HANG))
            kind = Kind::hang;
    }
    RegCloseKey(key);
    return kind;
}

HMODULE this_module;

void RecordProcess(const CLSID &clsid, const wchar_t *name, DWORD process_id)
{
    HKEY key = OpenClassKey(clsid);
    if (!key)
        return;
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&process_id), sizeof process_id);
    RegCloseKey(key);
}

/*
 * Holds this process's mutex and waits for the release event; returns only
 * when a test sets it.  The mutex goes when the process ends.
 */
void BlockUntilReleased(LPCWSTR clsid_text, LPCWSTR mutex_suffix)
{
    WCHAR name[128];
    wsprintfW(name, L"%s%s%s", BROKEN_SERVER_OBJECT_PREFIX, clsid_text, mutex_suffix);
    HANDLE alive = CreateMutexW(NULL, TRUE, name);
    wsprintfW(name, L"%s%s%s", BROKEN_SERVER_OBJECT_PREFIX, clsid_text, BROKEN_SERVER_RELEASE_SUFFIX);
    HANDLE release = CreateEventW(NULL, TRUE, FALSE, name);
    if (release)
        WaitForSingleObject(release, INFINITE);
    else
        Sleep(INFINITE);
    CloseHandle(release);
    if (alive)
        CloseHandle(alive);
}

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
    RecordProcess(clsid, BROKEN_SERVER_HUNG_HELPER_VALUE, process.dwProcessId);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

class BrokenFactory final : public IClassFactory
{
public:
    BrokenFactory(const CLSID &clsid, Kind kind) : clsid_(clsid), kind_(kind) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override
    {
        if (!object)
            return E_POINTER;
        *object = NULL;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory))
            return E_NOINTERFACE;
        *object = static_cast<IClassFactory *>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        LONG left = InterlockedDecrement(&references_);
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *, REFIID, void **object) override
    {
        if (object)
            *object = NULL;
        if (kind_ == Kind::hang)
        {
            WCHAR clsid_text[40];
            StringFromGUID2(clsid_, clsid_text, 40);
            RecordProcess(clsid_, BROKEN_SERVER_HUNG_PROCESS_VALUE, GetCurrentProcessId());
            StartHungHelper(clsid_, clsid_text);
            BlockUntilReleased(clsid_text, BROKEN_SERVER_PROCESS_MUTEX_SUFFIX);
            return E_ABORT;
        }
        /* A real access violation: the compiler cannot see that the pointer is null. */
        volatile LONG *volatile target = NULL;
        *target = 1;
        return E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    ~BrokenFactory() = default;

    const CLSID clsid_;
    const Kind kind_;
    LONG references_ = 1;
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
    BrokenFactory *factory = new (std::nothrow) BrokenFactory(clsid, kind);
    if (!factory)
        return E_OUTOFMEMORY;
    HRESULT result = factory->QueryInterface(iid, object);
    factory->Release();
    return result;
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
    BlockUntilReleased(wide, BROKEN_SERVER_HELPER_MUTEX_SUFFIX);
}
