/*
 * Gives in-process COM servers their common factory and registry plumbing, plus two deliberate
 * failures. A factory starts with one reference and raises the server's lock count; HandOver
 * trades that first reference for the one the caller gets from QueryInterface. The registry
 * helpers go through OpenClassKey, and each closes the key it was given.
 */
#include "standin_com.h"

#include "broken_servers.h"

namespace standin_com
{

ClassFactory::ClassFactory(LONG *server_locks) : server_locks_(server_locks)
{
    InterlockedIncrement(server_locks_);
}

ClassFactory::~ClassFactory()
{
    InterlockedDecrement(server_locks_);
}

HRESULT STDMETHODCALLTYPE ClassFactory::QueryInterface(REFIID iid, void **object)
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

ULONG STDMETHODCALLTYPE ClassFactory::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&references_));
}

ULONG STDMETHODCALLTYPE ClassFactory::Release()
{
    // The count is kept in a local because the object, and references_ with it, is gone after the
    // delete.
    LONG left = InterlockedDecrement(&references_);
    if (left == 0)
        delete this;
    return static_cast<ULONG>(left);
}

HRESULT STDMETHODCALLTYPE ClassFactory::LockServer(BOOL lock)
{
    if (lock)
        InterlockedIncrement(server_locks_);
    else
        InterlockedDecrement(server_locks_);
    return S_OK;
}

HRESULT HandOver(IUnknown *object, REFIID iid, void **out)
{
    if (!object)
        return E_OUTOFMEMORY;
    HRESULT result = object->QueryInterface(iid, out);
    // If QueryInterface failed, this drops the only reference and destroys the object; if it
    // succeeded, the caller's reference keeps it alive.
    object->Release();
    return result;
}

HKEY OpenClassKey(const CLSID &clsid, REGSAM access)
{
    WCHAR name[64] = L"CLSID\\";
    // The GUID text starts after the six characters of "CLSID\" and takes 39 units: 38 characters
    // and the terminator.
    StringFromGUID2(clsid, name + 6, 40);
    HKEY key = NULL;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, name, 0, access, &key) != ERROR_SUCCESS)
        return NULL;
    return key;
}

bool ReadClassText(const CLSID &clsid, const wchar_t *value, wchar_t *text, DWORD chars)
{
    text[0] = 0;
    HKEY key = OpenClassKey(clsid, KEY_READ);
    if (!key)
        return false;
    DWORD type = 0;
    // One unit stays free for the terminator: with chars 32, up to 62 bytes are read and the last
    // index written is 31. Longer data fails the query and leaves text empty.
    DWORD size = (chars - 1) * sizeof(WCHAR);
    bool found = RegQueryValueExW(key, value, NULL, &type, reinterpret_cast<BYTE *>(text), &size) ==
                     ERROR_SUCCESS &&
                 type == REG_SZ;
    text[found ? size / sizeof(WCHAR) : 0] = 0;
    RegCloseKey(key);
    return found;
}

void WriteClassDword(const CLSID &clsid, const wchar_t *value, DWORD data)
{
    HKEY key = OpenClassKey(clsid, KEY_SET_VALUE);
    if (!key)
        return;
    RegSetValueExW(key, value, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&data), sizeof data);
    RegCloseKey(key);
}

void CrashWithAccessViolation()
{
    /* The compiler cannot see that the pointer is null. */
    volatile LONG *volatile target = NULL;
    *target = 1;
}

void BlockUntilReleased(const wchar_t *clsid_text, const wchar_t *mutex_suffix)
{
    WCHAR name[128];
    wsprintfW(name, L"%s%s%s", BROKEN_SERVER_OBJECT_PREFIX, clsid_text, mutex_suffix);
    HANDLE alive = CreateMutexW(NULL, TRUE, name);
    wsprintfW(name, L"%s%s%s", BROKEN_SERVER_OBJECT_PREFIX, clsid_text, BROKEN_SERVER_RELEASE_SUFFIX);
    // Manual-reset, so one set frees every waiter; an event of this name that is already set ends
    // the wait at once.
    HANDLE release = CreateEventW(NULL, TRUE, FALSE, name);
    if (release)
        WaitForSingleObject(release, INFINITE);
    else
        Sleep(INFINITE);
    CloseHandle(release);
    if (alive)
        CloseHandle(alive);
}

} // namespace standin_com
