/*
 * What the Wine tests share: loading the built Pellorvane.dll the way a
 * host does, calling a listing with the ownership rules checked, watching
 * the COM task allocator, and running code on a fresh thread.
 */
#ifndef PELLORVANE_WINE_TEST_H
#define PELLORVANE_WINE_TEST_H

#include <windows.h>
#include <objbase.h>

#include <functional>
#include <map>
#include <string>

#include "pellorvane.h"
#include "standin_registration.h"
#include "wine_check.h"

/* The DLL under test, loaded from the program's own directory. */
struct PellorvaneDll
{
    HMODULE module;
    PFN_QXGetSupportedMediaEncoderFormat encoder_formats;
    PFN_QXGetSupportedPlaybackFormat playback_formats;
};

template <typename Function> Function ExportedFunction(HMODULE module, LPCSTR name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

inline PellorvaneDll LoadPellorvane()
{
    PellorvaneDll dll = {};
    std::wstring path = standin::ProgramDirectory() + L"Pellorvane.dll";
    dll.module = LoadLibraryW(path.c_str());
    ok(dll.module != NULL, "LoadLibrary(%s) failed: %lu", check::Text(path).c_str(), GetLastError());
    if (!dll.module)
        return dll;
    dll.encoder_formats =
        ExportedFunction<PFN_QXGetSupportedMediaEncoderFormat>(dll.module, "QXGetSupportedMediaEncoderFormat");
    dll.playback_formats = ExportedFunction<PFN_QXGetSupportedPlaybackFormat>(dll.module, "QXGetSupportedPlaybackFormat");
    ok(dll.encoder_formats && dll.playback_formats, "exports missing: %p %p",
       reinterpret_cast<void *>(dll.encoder_formats), reinterpret_cast<void *>(dll.playback_formats));
    return dll;
}

/* What one call of a listing gave; the list has already been freed. */
struct Listing
{
    LONG result;
    std::wstring formats;
};

/*
 * A malloc spy that records every COM task allocation made while it is
 * registered and not yet freed, and can make allocations of one size fail.
 * Registered once per process (CoRegisterMallocSpy allows one spy).
 */
class TaskMemorySpy final : public IMallocSpy
{
public:
    bool Register()
    {
        HRESULT result = CoRegisterMallocSpy(this);
        ok(result == S_OK, "CoRegisterMallocSpy returned %#lx", result);
        return result == S_OK;
    }
    void Revoke()
    {
        HRESULT result = CoRevokeMallocSpy();
        ok(result == S_OK, "CoRevokeMallocSpy returned %#lx (blocks outstanding: %zu)", result, Outstanding().size());
    }

    /* Allocations of this many bytes fail (0: none fail). */
    void FailAllocationsOf(SIZE_T size) { fail_size_ = size; }

    /* Blocks allocated and not freed since registration, by address. */
    std::map<void *, SIZE_T> Outstanding()
    {
        EnterCriticalSection(&lock_);
        std::map<void *, SIZE_T> blocks = blocks_;
        LeaveCriticalSection(&lock_);
        return blocks;
    }

    TaskMemorySpy() { InitializeCriticalSection(&lock_); }
    ~TaskMemorySpy() { DeleteCriticalSection(&lock_); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMallocSpy))
        {
            *object = static_cast<IMallocSpy *>(this);
            return S_OK;
        }
        *object = NULL;
        return E_NOINTERFACE;
    }
    /* Lives as long as the test program. */
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T size) override
    {
        /* Returning 0 makes the allocation fail. */
        if (fail_size_ && size == fail_size_)
            return 0;
        pending_size_ = size;
        return size;
    }
    void *STDMETHODCALLTYPE PostAlloc(void *block) override
    {
        if (block)
        {
            EnterCriticalSection(&lock_);
            blocks_[block] = pending_size_;
            LeaveCriticalSection(&lock_);
        }
        return block;
    }
    void *STDMETHODCALLTYPE PreFree(void *block, BOOL spyed) override
    {
        if (spyed)
        {
            EnterCriticalSection(&lock_);
            blocks_.erase(block);
            LeaveCriticalSection(&lock_);
        }
        return block;
    }
    void STDMETHODCALLTYPE PostFree(BOOL) override {}
    SIZE_T STDMETHODCALLTYPE PreRealloc(void *block, SIZE_T size, void **new_block, BOOL spyed) override
    {
        if (spyed)
        {
            EnterCriticalSection(&lock_);
            blocks_.erase(block);
            LeaveCriticalSection(&lock_);
        }
        pending_size_ = size;
        *new_block = block;
        return size;
    }
    void *STDMETHODCALLTYPE PostRealloc(void *block, BOOL spyed) override
    {
        if (spyed)
            PostAlloc(block);
        return block;
    }
    void *STDMETHODCALLTYPE PreGetSize(void *block, BOOL) override { return block; }
    SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T size, BOOL) override { return size; }
    void *STDMETHODCALLTYPE PreDidAlloc(void *block, BOOL) override { return block; }
    int STDMETHODCALLTYPE PostDidAlloc(void *, BOOL, int allocated) override { return allocated; }
    void STDMETHODCALLTYPE PreHeapMinimize() override {}
    void STDMETHODCALLTYPE PostHeapMinimize() override {}

private:
    CRITICAL_SECTION lock_;
    std::map<void *, SIZE_T> blocks_;
    /* PreAlloc to PostAlloc of one allocation: the allocator holds its spy lock in between. */
    SIZE_T pending_size_ = 0;
    volatile SIZE_T fail_size_ = 0;
};

/*
 * Calls a listing as a host would and checks the ownership rule: on
 * success a NUL-terminated list within its 1024 bytes, freed here with
 * CoTaskMemFree; on failure the out-parameter untouched.  With a
 * registered spy also: exactly one task block, the 1024-byte list,
 * outlives a successful call, and none a failed one.
 */
inline Listing CallListing(int line, LONG(__cdecl *listing)(LPWSTR *), TaskMemorySpy *spy = NULL)
{
    std::map<void *, SIZE_T> before;
    if (spy)
        before = spy->Outstanding();
    static WCHAR untouched[] = L"untouched";
    LPWSTR formats = untouched;
    Listing seen = {listing(&formats), L""};
    if (spy)
    {
        std::map<void *, SIZE_T> after = spy->Outstanding();
        size_t left = after.size() - before.size();
        if (seen.result != 0)
            ok_at(line, left == 0, "%zu task blocks outlive failure %#lx", left, seen.result);
        else
        {
            ok_at(line, left == 1, "%zu task blocks outlive the call, expected 1", left);
            auto list_block = after.find(formats);
            ok_at(line, list_block != after.end() && list_block->second == 1024,
                  "the list %p is not a 1024-byte task block (%lu bytes)", static_cast<void *>(formats),
                  static_cast<unsigned long>(list_block != after.end() ? list_block->second : 0));
        }
    }
    if (seen.result != 0)
    {
        ok_at(line, formats == untouched, "out-parameter written (%p) on failure %#lx", static_cast<void *>(formats),
              seen.result);
        return seen;
    }
    ok_at(line, formats && formats != untouched, "no list stored on success: %p", static_cast<void *>(formats));
    if (!formats || formats == untouched)
        return seen;
    size_t length = wcsnlen(formats, 512);
    ok_at(line, length < 512, "list not terminated within its 1024 bytes");
    seen.formats.assign(formats, length);
    CoTaskMemFree(formats);
    if (spy)
        ok_at(line, spy->Outstanding().size() == before.size(), "CoTaskMemFree did not release the list");
    return seen;
}

inline DWORD WINAPI RunFunction(void *body)
{
    (*static_cast<std::function<void()> *>(body))();
    return 0;
}

/* Runs body on a new thread (which starts without COM) and waits for it. */
inline void RunOnNewThread(std::function<void()> body)
{
    HANDLE thread = CreateThread(NULL, 0, RunFunction, &body, 0, NULL);
    ok(thread != NULL, "CreateThread failed: %lu", GetLastError());
    if (!thread)
        return;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

/* The calling thread's apartment: APTTYPE_STA (also for the process's
 * first, main STA), APTTYPE_MTA or APTTYPE_NA, or -1 without COM. */
inline int CurrentApartment()
{
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    HRESULT result = CoGetApartmentType(&type, &qualifier);
    if (result == CO_E_NOTINITIALIZED)
        return -1;
    ok(result == S_OK, "CoGetApartmentType returned %#lx", result);
    if (result != S_OK)
        return -2;
    return type == APTTYPE_MAINSTA ? APTTYPE_STA : static_cast<int>(type);
}

#endif
