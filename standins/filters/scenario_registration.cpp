#include "scenario_registration.h"

#include "standin_filters.h"

#include <olectl.h>

#include <cwchar>

namespace
{

enum { KEY_CHARS = 160, CLSID_CHARS = 39 };

const WCHAR classes_key[] = L"Software\\Classes\\CLSID";

LONG WriteClass(const WCHAR *clsid, const WCHAR *dll_path)
{
    WCHAR name[KEY_CHARS];
    wsprintfW(name, L"%s\\%s", classes_key, clsid);
    LONG status = WriteText(name, NULL, L"Pellorvane test filter: a scenario's class");
    wsprintfW(name, L"%s\\%s\\InprocServer32", classes_key, clsid);
    if (status == ERROR_SUCCESS)
        status = WriteText(name, NULL, dll_path);
    if (status == ERROR_SUCCESS)
        status = WriteText(name, L"ThreadingModel", L"Both");
    return status;
}

void RemoveClass(const WCHAR *clsid)
{
    WCHAR name[KEY_CHARS];
    wsprintfW(name, L"%s\\%s", classes_key, clsid);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, name);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, name);
}

bool IsClassName(const WCHAR *name)
{
    CLSID clsid;
    return wcslen(name) == CLSID_CHARS - 1 && SUCCEEDED(CLSIDFromString(name, &clsid));
}

bool ScenarioListsClass(const WCHAR *clsid)
{
    WCHAR name[KEY_CHARS];
    wsprintfW(name, L"%s\\%s", STANDIN_FILTER_SCENARIO_CLASSES_KEY, clsid);
    HKEY key = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, name, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

/* Calls each(clsid) for every class the scenario lists, in registry order, until it returns false. */
template <typename Each> bool ForEachScenarioClass(HKEY scenario, Each each)
{
    for (DWORD index = 0;; ++index)
    {
        WCHAR clsid[KEY_CHARS];
        DWORD chars = KEY_CHARS;
        LONG status = RegEnumKeyExW(scenario, index, clsid, &chars, NULL, NULL, NULL, NULL);
        if (status == ERROR_NO_MORE_ITEMS)
            return true;
        if (status != ERROR_SUCCESS)
            return false;
        if (IsClassName(clsid) && !each(clsid))
            return false;
    }
}

/* The file name in a server path: what follows its last folder separator. */
const WCHAR *FileName(const WCHAR *path)
{
    const WCHAR *name = path;
    for (const WCHAR *at = path; *at; ++at)
        if (*at == L'\\' || *at == L'/')
            name = at + 1;
    return name;
}

} // namespace

/* A copy of this DLL, here or in another folder, serves the class. */
bool ServedByCopy(const WCHAR *server, const WCHAR *dll_path)
{
    return server[0] && !_wcsicmp(FileName(server), FileName(dll_path));
}

LONG WriteText(const WCHAR *subkey, const WCHAR *name, const WCHAR *text)
{
    HKEY key = NULL;
    LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, subkey, 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL);
    if (status != ERROR_SUCCESS)
        return status;
    status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text),
                            static_cast<DWORD>((wcslen(text) + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
    return status;
}

/* The class's InprocServer32 in server (MAX_PATH units, "" when it has none); false without a class key. */
bool ServerOf(const WCHAR *clsid, WCHAR *server)
{
    WCHAR name[KEY_CHARS];
    wsprintfW(name, L"%s\\%s", classes_key, clsid);
    server[0] = 0;
    HKEY key = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, name, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD size = (MAX_PATH - 1) * sizeof(WCHAR);
    if (RegGetValueW(key, L"InprocServer32", NULL, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, NULL, server,
                     &size) != ERROR_SUCCESS)
        server[0] = 0;
    server[MAX_PATH - 1] = 0;
    RegCloseKey(key);
    return true;
}


HRESULT RegisterScenarioClasses(const WCHAR *dll_path, void (*report)(const WCHAR *message))
{
    HKEY scenario = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, STANDIN_FILTER_SCENARIO_CLASSES_KEY, 0, KEY_READ, &scenario) !=
        ERROR_SUCCESS)
        return S_FALSE;
    /* Every class or none: one that another server has stops it before anything is written. */
    bool free = ForEachScenarioClass(scenario, [&](const WCHAR *clsid) {
        WCHAR server[MAX_PATH];
        if (!ServerOf(clsid, server) || ServedByCopy(server, dll_path))
            return true;
        WCHAR message[2 * MAX_PATH + 256];
        wsprintfW(message, L"%s: not registered: the scenario's class %s is registered already, served by %s\r\n",
                  dll_path, clsid, server[0] ? server : L"(no in-process server)");
        report(message);
        return false;
    });
    /* A class of this DLL's is written anew, so that none of the fixed set's values stay on it. */
    bool written = free && ForEachScenarioClass(scenario, [&](const WCHAR *clsid) {
        RemoveClass(clsid);
        return WriteClass(clsid, dll_path) == ERROR_SUCCESS;
    });
    RegCloseKey(scenario);
    if (!free)
        return SELFREG_E_CLASS;
    /* What an earlier scenario, or the fixed set, registered and this one does not list goes. */
    RemoveClassesServedBy(dll_path, written ? ScenarioListsClass : NULL);
    return written ? S_OK : SELFREG_E_CLASS;
}

int RemoveClassesServedBy(const WCHAR *dll_path, KeepsClass keeps)
{
    HKEY classes = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, classes_key, 0, KEY_READ, &classes) != ERROR_SUCCESS)
        return 0;
    int removed = 0;
    DWORD count = 0;
    if (RegQueryInfoKeyW(classes, NULL, NULL, NULL, &count, NULL, NULL, NULL, NULL, NULL, NULL, NULL) !=
        ERROR_SUCCESS)
        count = 0;
    /* From the end, so that a removal moves no class still to be looked at. */
    for (DWORD index = count; index-- > 0;)
    {
        WCHAR clsid[KEY_CHARS];
        DWORD chars = KEY_CHARS;
        if (RegEnumKeyExW(classes, index, clsid, &chars, NULL, NULL, NULL, NULL) != ERROR_SUCCESS ||
            !IsClassName(clsid))
            continue;
        WCHAR server[MAX_PATH];
        if (ServerOf(clsid, server) && !_wcsicmp(server, dll_path) && !(keeps && keeps(clsid)))
        {
            RemoveClass(clsid);
            ++removed;
        }
    }
    RegCloseKey(classes);
    return removed;
}
