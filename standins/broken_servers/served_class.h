/*
 * The class object of the servers that serve CHATTY_SERVER_CLASS_DLL's
 * class: from that DLL beside the server, which stays loaded.
 */
#ifndef PELLORVANE_SERVED_CLASS_H
#define PELLORVANE_SERVED_CLASS_H

#include <windows.h>

#include "misbehaving_servers.h"

typedef HRESULT(WINAPI *GetClassObjectFunction)(REFCLSID, REFIID, LPVOID *);

static inline HRESULT ClassObjectBeside(HMODULE server, REFCLSID clsid, REFIID iid, LPVOID *object)
{
    WCHAR path[MAX_PATH];
    DWORD length = GetModuleFileNameW(server, path, MAX_PATH);
    *object = NULL;
    while (length && path[length - 1] != L'\\')
        --length;
    if (!length || length + (DWORD)lstrlenW(CHATTY_SERVER_CLASS_DLL) >= MAX_PATH)
        return CLASS_E_CLASSNOTAVAILABLE;
    lstrcpyW(path + length, CHATTY_SERVER_CLASS_DLL);
    HMODULE filters = LoadLibraryW(path);
    GetClassObjectFunction get =
        filters ? (GetClassObjectFunction)(void (*)(void))GetProcAddress(filters, "DllGetClassObject") : NULL;
    return get ? get(clsid, iid, object) : CLASS_E_CLASSNOTAVAILABLE;
}

#endif
