/*
 * MissingImport.dll: a complete server in itself, but it imports a function
 * of PellorvaneAbsent.dll, which is never shipped, so the loader refuses it.
 */
#include <windows.h>
#include <objbase.h>

__declspec(dllimport) int __cdecl PellorvaneAbsentFunction(void);

HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void **object)
{
    (void)clsid;
    (void)iid;
    *object = NULL;
    return PellorvaneAbsentFunction() ? CLASS_E_CLASSNOTAVAILABLE : E_UNEXPECTED;
}
