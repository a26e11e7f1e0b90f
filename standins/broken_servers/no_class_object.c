/* NoClassObject.dll: looks like a COM server, but exports no DllGetClassObject. */
#include <windows.h>

HRESULT WINAPI DllCanUnloadNow(void)
{
    return S_OK;
}
