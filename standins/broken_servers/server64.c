/* Server64.dll: an x64 in-process server, which no 32-bit program can load. */
#include <windows.h>
#include <objbase.h>

__declspec(dllexport) HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void **object)
{
    (void)clsid;
    (void)iid;
    *object = NULL;
    return CLASS_E_CLASSNOTAVAILABLE;
}
