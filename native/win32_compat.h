/*
 * The few Windows and COM declarations that Pellorvane uses, for building its
 * sources natively on Linux (unit tests, sanitizers, fuzzers, benchmarks).
 *
 * Only declarations live here: a native build links definitions of the
 * functions from the test fakes.  Text is UTF-16 as on Windows, so WCHAR is
 * char16_t and literals are written with WSTR().
 */
#ifndef PELLORVANE_WIN32_COMPAT_H
#define PELLORVANE_WIN32_COMPAT_H

#ifdef _WIN32
#error "win32_compat.h is for native builds only; include <windows.h> instead"
#endif

#include <stddef.h>
#include <stdint.h>

#define __cdecl
#define __stdcall
#define WINAPI
#define STDMETHODCALLTYPE
#define FALSE 0
#define TRUE 1

typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef uint32_t UINT32;
typedef int BOOL;
typedef unsigned char BYTE;
typedef size_t SIZE_T;
typedef char16_t WCHAR;
typedef WCHAR *LPWSTR;
typedef const WCHAR *LPCWSTR;
typedef void *LPVOID;
typedef void *HANDLE;
typedef HANDLE HINSTANCE;
typedef LONG HRESULT;

#define WSTR(s) u##s

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001)
#define E_NOINTERFACE ((HRESULT)0x80004002)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154)
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#define CLSCTX_INPROC_SERVER 0x1
#define HEAP_ZERO_MEMORY 0x8

typedef struct _GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;

#ifdef __cplusplus
#define REFGUID const GUID &
#define REFIID const IID &
#define REFCLSID const CLSID &

struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    ~IUnknown() = default;
};
typedef IUnknown *LPUNKNOWN;

extern "C" {
#else
#define REFGUID const GUID *
#define REFIID const IID *
#define REFCLSID const CLSID *
typedef struct IUnknown IUnknown;
typedef IUnknown *LPUNKNOWN;
#endif

HANDLE WINAPI GetProcessHeap(void);
LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
BOOL WINAPI HeapFree(HANDLE heap, DWORD flags, LPVOID block);

LPVOID WINAPI CoTaskMemAlloc(SIZE_T bytes);
void WINAPI CoTaskMemFree(LPVOID block);
HRESULT WINAPI CoInitialize(LPVOID reserved);
void WINAPI CoUninitialize(void);
HRESULT WINAPI CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid,
                                LPVOID *object);

#ifdef __cplusplus
}
#endif

#endif
