/*
 * Resolves and loads Pellorvane.dll, times its listing calls and the encoder creation, and turns
 * each outcome into plain data. LoadPellorvane has to come before BindRegistry, which only looks
 * up a module that is already in the process. Those two report failure on stderr and return an
 * exit code; the listing and creation calls print nothing and put failures into the result they
 * fill. TryCreationHere goes on to TryServerSteps only when COM gave no filter, to find the step
 * that fails. Interface pointers and modules taken for a test are given back before return, while
 * Pellorvane.dll stays loaded.
 */
#include "worker/probe_calls.h"

#include <stdio.h>

#include "encoder_classes.h"
#include "machine/probe_machine.h"
#include "worker/probe_registry.h"
#include "text/probe_text.h"

static const WCHAR library_file[] = L"Pellorvane.dll";
static const WCHAR registry_file[] = L"QXIntrfu.dll";

// The tick difference is multiplied as a double, so the factor 1000 cannot overflow an integer. At
// 10,000,000 ticks a second, 25,000 ticks give 2.5.
static double Milliseconds(const LARGE_INTEGER &start, const LARGE_INTEGER &end)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(end.QuadPart - start.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

static double MillisecondsSince(const LARGE_INTEGER &start)
{
    LARGE_INTEGER end;
    QueryPerformanceCounter(&end);
    return Milliseconds(start, end);
}

/* ---- Loading ---- */

void WriteSystemMessage(FILE *out, DWORD error)
{
    WCHAR message[512];
    FormatSystemMessage(error, message, sizeof message / sizeof message[0]);
    fprintf(out, "error %lu", static_cast<unsigned long>(error));
    // With an empty message only the number is written, without a dangling colon.
    if (message[0])
    {
        fputs(": ", out);
        WriteUtf8(out, message, TextLength(message));
    }
}

/* path = directory of file (with its separator) + name; false if it does not fit. */
static bool BesideFile(LPCWSTR file, LPCWSTR name, WCHAR (&path)[PATH_CHARS])
{
    // The index after the last separator, so that the separator is copied too. C:\tools\probe.exe
    // gives 9; a file without a separator gives 0, and path becomes name alone.
    size_t directory = 0;
    for (size_t i = 0; file[i]; ++i)
        if (file[i] == L'\\' || file[i] == L'/')
            directory = i + 1;
    size_t name_length = TextLength(name);
    // Equality fails too, because the terminator needs a place: a directory of 9 and a name of 14
    // fill indexes 0 to 22, and the terminator goes to 23.
    if (directory + name_length >= PATH_CHARS)
        return false;
    for (size_t i = 0; i < directory; ++i)
        path[i] = file[i];
    for (size_t i = 0; i <= name_length; ++i)
        path[directory + i] = name[i];
    return true;
}

bool LibraryPathOf(LPCWSTR requested, WCHAR (&path)[PATH_CHARS])
{
    if (requested)
    {
        DWORD length = GetFullPathNameW(requested, PATH_CHARS, path, NULL);
        // GetFullPathNameW returns 0 on failure and, when the buffer is too small, the size it
        // needs, which is larger than PATH_CHARS.
        return length && length < PATH_CHARS;
    }
    WCHAR probe[PATH_CHARS];
    DWORD length = GetModuleFileNameW(NULL, probe, PATH_CHARS);
    // A truncated module name comes back with a length of PATH_CHARS, so the strict comparison
    // rejects it before BesideFile reads it.
    return length && length < PATH_CHARS && BesideFile(probe, library_file, path);
}

/*
 * Whether the registry library loads the way the DLL's import would find it:
 * beside the DLL first, then on the usual search path.  On failure *error
 * holds the loader's error.
 */
static bool RegistryLibraryLoads(LPCWSTR library_path, DWORD *error)
{
    WCHAR beside[PATH_CHARS];
    HMODULE registry = NULL;
    // A copy that exists beside the DLL but does not load does not end the test: the search path
    // is tried next, and the error of that last attempt is the one reported.
    if (BesideFile(library_path, registry_file, beside) && GetFileAttributesW(beside) != INVALID_FILE_ATTRIBUTES)
        registry = LoadLibraryExW(beside, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!registry)
        registry = LoadLibraryW(registry_file);
    if (!registry)
    {
        *error = GetLastError();
        return false;
    }
    // Only the outcome matters, so the reference taken for the test is given back.
    FreeLibrary(registry);
    return true;
}

// Picks the message and exit code in a fixed order: file missing, registry library not loadable,
// anything else. The loader's error comes in by value because the calls made here can overwrite
// the thread's last error.
static int LoadLibraryFailure(LPCWSTR path, DWORD error)
{
    if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES)
    {
        fputs("pellorvane-probe: cannot find ", stderr);
        WriteUtf8(stderr, path, TextLength(path));
        fputs("\n", stderr);
        return PROBE_EXIT_NO_LIBRARY;
    }
    DWORD registry_error = 0;
    // For a file that exists, ERROR_MOD_NOT_FOUND points to one of its imports. The registry
    // library is loaded by itself to see whether it is the one; if it loads, the original error is
    // printed below.
    if (error == ERROR_MOD_NOT_FOUND && !RegistryLibraryLoads(path, &registry_error))
    {
        fputs("pellorvane-probe: Pellorvane.dll needs the component registry library QXIntrfu.dll, "
              "which cannot be loaded (",
              stderr);
        WriteSystemMessage(stderr, registry_error);
        fputs(")\n", stderr);
        return PROBE_EXIT_NO_REGISTRY;
    }
    fputs("pellorvane-probe: cannot load ", stderr);
    WriteUtf8(stderr, path, TextLength(path));
    fputs(" (", stderr);
    WriteSystemMessage(stderr, error);
    fputs(")\n", stderr);
    return PROBE_EXIT_NO_LIBRARY;
}

static FARPROC LibraryFunction(HMODULE module, const char *name)
{
    FARPROC function = GetProcAddress(module, name);
    if (!function)
        fprintf(stderr, "pellorvane-probe: the loaded Pellorvane.dll does not export %s\n", name);
    return function;
}

int LoadPellorvane(LPCWSTR requested_path, ProbeLibrary *library)
{
    if (!LibraryPathOf(requested_path, library->path))
    {
        fputs("pellorvane-probe: the path of Pellorvane.dll is too long\n", stderr);
        return PROBE_EXIT_NO_LIBRARY;
    }
    /* Altered search order: its import QXIntrfu.dll is looked for beside it first. */
    HMODULE module = LoadLibraryExW(library->path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module)
        return LoadLibraryFailure(library->path, GetLastError());

    // Both are looked up before either is tested, so a DLL that lacks both gets both names
    // reported.
    FARPROC playback = LibraryFunction(module, "QXGetSupportedPlaybackFormat");
    FARPROC encoder = LibraryFunction(module, "QXGetSupportedMediaEncoderFormat");
    if (!playback || !encoder)
    {
        FreeLibrary(module);
        return PROBE_EXIT_NO_LIBRARY;
    }
    // Set only once everything succeeded: after a failure, path is the only member that may have
    // been written.
    library->module = module;
    // The step through void (*)(void) avoids compiler warnings about casts between unlike function
    // types.
    library->playback = reinterpret_cast<PFN_QXGetSupportedPlaybackFormat>(reinterpret_cast<void (*)(void)>(playback));
    library->encoder =
        reinterpret_cast<PFN_QXGetSupportedMediaEncoderFormat>(reinterpret_cast<void (*)(void)>(encoder));
    return PROBE_EXIT_OK;
}

int BindRegistry(void)
{
    // GetModuleHandleW adds no reference, so the handle is good only as long as something else
    // keeps the library loaded.
    HMODULE registry = GetModuleHandleW(registry_file);
    if (!registry)
    {
        fputs("pellorvane-probe: the loaded Pellorvane.dll did not load QXIntrfu.dll\n", stderr);
        return PROBE_EXIT_NO_REGISTRY;
    }
    const char *missing = NULL;
    if (!BindRegistryLibrary(registry, &missing))
    {
        fprintf(stderr, "pellorvane-probe: the loaded QXIntrfu.dll does not export %s\n", missing);
        return PROBE_EXIT_NO_REGISTRY;
    }
    return PROBE_EXIT_OK;
}

/* ---- The calls themselves ---- */

void CallListingHere(LONG(__cdecl *function)(LPWSTR *), ListingResult *call)
{
    // NULL beforehand, so that a pointer found after the call must have been written by it.
    LPWSTR list = NULL;
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    call->result = function(&list);
    // Taken before the list is copied, so the time is that of the library's call alone.
    call->milliseconds = MillisecondsSince(start);
    // The defaults are set before the checks, so each early return leaves an empty list and at
    // most a fault to explain it.
    call->has_list = false;
    call->length = 0;
    call->fault = LISTING_FAULT_NONE;
    call->list[0] = 0;

    if (call->result != PELLORVANE_OK)
    {
        /* Not ours to free: nobody knows what it points to. */
        if (list)
            call->fault = LISTING_FAULT_WROTE_ON_FAILURE;
        return;
    }
    if (!list)
    {
        call->fault = LISTING_FAULT_NO_LIST;
        return;
    }
    bool terminated = false;
    size_t length = BoundedListLength(list, FORMAT_LIST_CHARS, &terminated);
    for (size_t i = 0; i < length; ++i)
        call->list[i] = list[i];
    // A list that fills the buffer leaves no room for a terminator: readers have to go by length
    // and not look for a 0.
    if (length < FORMAT_LIST_CHARS)
        call->list[length] = 0;
    call->length = static_cast<UINT32>(length);
    call->has_list = true;
    if (!terminated)
        call->fault = LISTING_FAULT_UNTERMINATED;
    // An unterminated list is freed as well: the call succeeded, so the block is the caller's
    // whatever it contains.
    CoTaskMemFree(list);
}

typedef HRESULT(WINAPI *DllGetClassObjectFunction)(REFCLSID, REFIID, LPVOID *);

// A failed load sets only the step, the error and its text, and a missing entry point leaves
// step_status alone. *call must therefore be reset beforehand, as TryCreationHere does.
void TryServerSteps(LPCWSTR server_file, const CLSID &clsid, TrialResult *call)
{
    HMODULE module = LoadLibraryExW(server_file, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module)
    {
        call->failed_step = STEP_LOAD;
        call->load_error = GetLastError();
        /* The file's name stands for the message's insert ("%1 is not a valid Win32 application"). */
        LPCWSTR name = server_file;
        // C:\codecs\enc.ax leaves enc.ax; a path without separators stays whole.
        for (LPCWSTR at = server_file; *at; ++at)
            if (*at == L'\\' || *at == L'/')
                name = at + 1;
        FormatSystemMessage(call->load_error, call->load_message, PROBE_MESSAGE_CHARS, name);
        return;
    }
    DllGetClassObjectFunction get_class_object = reinterpret_cast<DllGetClassObjectFunction>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(module, "DllGetClassObject")));
    // The chain below fills these three in order and stops at the first failure, so whatever was
    // not reached stays NULL. If CreateInstance returns S_OK without an object, failed_step is
    // STEP_FACTORY, step_null_pointer is true, and QueryInterface is not called.
    IClassFactory *factory = NULL;
    IUnknown *object = NULL;
    IUnknown *filter = NULL;
    if (!get_class_object)
        call->failed_step = STEP_ENTRY;
    else if (FAILED(call->step_status = get_class_object(clsid, IID_IClassFactory, reinterpret_cast<void **>(&factory))) ||
             !factory)
        call->failed_step = STEP_CLASS_OBJECT;
    else if (FAILED(call->step_status = factory->CreateInstance(NULL, IID_IUnknown, reinterpret_cast<void **>(&object))) ||
             !object)
        call->failed_step = STEP_FACTORY;
    else if (FAILED(call->step_status = object->QueryInterface(encoding_filter_iid, reinterpret_cast<void **>(&filter))) ||
             !filter)
        call->failed_step = STEP_INTERFACE;
    else
        call->failed_step = STEP_ALL_SUCCEEDED;
    /* A step that "succeeded" without its pointer failed all the same; its status is kept as it was. */
    call->step_null_pointer =
        call->failed_step != STEP_ALL_SUCCEEDED && call->failed_step != STEP_ENTRY && SUCCEEDED(call->step_status);
    // Release runs code inside the server, so the pointers have to go before FreeLibrary, which
    // may unmap that code.
    if (filter)
        filter->Release();
    if (object)
        object->Release();
    if (factory)
        factory->Release();
    FreeLibrary(module);
}

void TryCreationHere(const CLSID &clsid, LPCWSTR server_file, TrialResult *call)
{
    *call = TrialResult();
    IUnknown *filter = NULL;
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    call->status = CoCreateInstance(clsid, NULL, CLSCTX_INPROC_SERVER, encoding_filter_iid,
                                    reinterpret_cast<void **>(&filter));
    // Only CoCreateInstance is timed; the second query and the server's steps come later.
    call->milliseconds = MillisecondsSince(start);
    /* The library judges by the instance, not the status. */
    call->created = filter != NULL;
    if (filter)
    {
        /* Some objects answer S_OK for IBaseFilter and are none: a host that uses them fails. */
        IUnknown *again = NULL;
        call->requery_status = filter->QueryInterface(encoding_filter_iid, reinterpret_cast<void **>(&again));
        call->refused_filter = FAILED(call->requery_status) || !again;
        if (again)
            again->Release();
        filter->Release();
    }
    // This value stays when a filter was created or no server file is given. Otherwise
    // TryServerSteps replaces it on each of its paths.
    call->failed_step = STEP_NOT_TRIED;
    if (!call->created && server_file)
        TryServerSteps(server_file, clsid, call);
}

