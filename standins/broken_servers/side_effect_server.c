/*
 * SideEffectServer.dll: a working filter (its class is StandinFilters.dll's,
 * beside it) whose DllGetClassObject first changes one state of the process
 * that a host relies on (misbehaving_servers.h), and never puts it back.
 * Both DLLs stay loaded: COM may drop its hold on them when the apartment
 * goes, while it still holds the class factory.
 */
#include <objbase.h>
#include <windows.h>

#include "served_class.h"

static HMODULE this_module;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH)
        this_module = instance;
    return TRUE;
}

/* The class key's REG_SZ SIDE_EFFECT_VALUE into text, or an empty text. */
static void ReadSideEffect(REFCLSID clsid, WCHAR *text, DWORD capacity)
{
    WCHAR name[64] = L"CLSID\\";
    HKEY key = NULL;
    DWORD type = 0, size = (capacity - 1) * sizeof(WCHAR);
    text[0] = 0;
    StringFromGUID2(clsid, name + 6, 40);
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, name, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return;
    if (RegQueryValueExW(key, SIDE_EFFECT_VALUE, NULL, &type, (BYTE *)text, &size) != ERROR_SUCCESS || type != REG_SZ)
        size = 0;
    text[size / sizeof(WCHAR)] = 0;
    RegCloseKey(key);
}

static void PrependToPath(void)
{
    static WCHAR path[32768];
    DWORD prefix = (DWORD)lstrlenW(SIDE_EFFECT_PATH_ENTRY) + 1;
    lstrcpyW(path, SIDE_EFFECT_PATH_ENTRY L";");
    DWORD length = GetEnvironmentVariableW(L"PATH", path + prefix, 32768 - prefix);
    if (length < 32768 - prefix)
        SetEnvironmentVariableW(L"PATH", path);
}

static void ChangeX87Precision(void)
{
    unsigned short word = 0;
    __asm__ __volatile__("fnstcw %0" : "=m"(word));
    word = (unsigned short)(word & ~SIDE_EFFECT_X87_PRECISION_BITS);
    __asm__ __volatile__("fldcw %0" : : "m"(word));
}

static void ChangeMxcsr(void)
{
    unsigned int value = 0;
    __asm__ __volatile__("stmxcsr %0" : "=m"(value));
    value |= SIDE_EFFECT_MXCSR_BITS;
    __asm__ __volatile__("ldmxcsr %0" : : "m"(value));
}

/* A block big enough to stay out of any low-fragmentation bucket, kept for ever with its header overwritten. */
static void BreakProcessHeap(void)
{
    unsigned char *block = (unsigned char *)HeapAlloc(GetProcessHeap(), 0, 24 * 1024);
    if (block)
        FillMemory(block - 8, 8, 0xEE);
}

static void Misbehave(const WCHAR *effect)
{
    WCHAR directory[MAX_PATH];
    if (!lstrcmpW(effect, SIDE_EFFECT_COUNINITIALIZE))
        CoUninitialize();
    else if (!lstrcmpW(effect, SIDE_EFFECT_DIRECTORY))
    {
        UINT length = GetWindowsDirectoryW(directory, MAX_PATH);
        if (length && length < MAX_PATH)
            SetCurrentDirectoryW(directory);
    }
    else if (!lstrcmpW(effect, SIDE_EFFECT_PATH))
        PrependToPath();
    else if (!lstrcmpW(effect, SIDE_EFFECT_X87))
        ChangeX87Precision();
    else if (!lstrcmpW(effect, SIDE_EFFECT_MXCSR))
        ChangeMxcsr();
    else if (!lstrcmpW(effect, SIDE_EFFECT_LOCALE))
        SetThreadLocale(SIDE_EFFECT_LOCALE_ID);
    else if (!lstrcmpW(effect, SIDE_EFFECT_ERROR_MODE))
        SetErrorMode(GetErrorMode() | SIDE_EFFECT_ERROR_MODE_BITS);
    else if (!lstrcmpW(effect, SIDE_EFFECT_HEAP))
        BreakProcessHeap();
    else if (!lstrcmpW(effect, SIDE_EFFECT_CLOSE_STDOUT))
        CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
}

HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID *object)
{
    HMODULE pinned = NULL;
    WCHAR effect[32];
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       (LPCWSTR)(void *)DllGetClassObject, &pinned);
    HRESULT status = ClassObjectBeside(this_module, clsid, iid, object);
    ReadSideEffect(clsid, effect, sizeof effect / sizeof effect[0]);
    Misbehave(effect);
    return status;
}

HRESULT WINAPI DllCanUnloadNow(void)
{
    return S_FALSE;
}
