/*
 * Calls the library's two listing functions and tries the creation of filters, either in this
 * process or in a child run of the probe's own program. CallListing and TryCreation call the
 * "Here" functions directly, or build a command line for RunChild, which starts the child in a
 * job, waits within the limit and reads its answer from a capture file. On the other side
 * RunChildTask calls the same "Here" functions and writes the record to standard output as raw
 * bytes behind a header. LoadPellorvane must have succeeded before BindRegistry, which looks only
 * for a module that is already loaded.
 */
#include "probe_calls.h"

#include <stdio.h>

#include "encoder_classes.h"
#include "probe_capture_file.h"
#include "probe_machine.h"
#include "probe_registry.h"
#include "probe_text.h"

static const WCHAR library_file[] = L"Pellorvane.dll";
static const WCHAR registry_file[] = L"QXIntrfu.dll";

static double Milliseconds(const LARGE_INTEGER &start, const LARGE_INTEGER &end)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    // Multiplied in floating point before dividing, so fractions survive: 25000 ticks at 10000000
    // per second are 2.5 ms.
    return static_cast<double>(end.QuadPart - start.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

static double MillisecondsSince(const LARGE_INTEGER &start)
{
    LARGE_INTEGER end;
    QueryPerformanceCounter(&end);
    return Milliseconds(start, end);
}

/* ---- Loading ---- */

static void WriteSystemMessage(FILE *out, DWORD error)
{
    WCHAR message[512];
    FormatSystemMessage(error, message, sizeof message / sizeof message[0]);
    fprintf(out, "error %lu", static_cast<unsigned long>(error));
    // The number is printed in any case; the text follows only when the system had one for it.
    if (message[0])
    {
        fputs(": ", out);
        WriteUtf8(out, message, TextLength(message));
    }
}

/* path = directory of file (with its separator) + name; false if it does not fit. */
static bool BesideFile(LPCWSTR file, LPCWSTR name, WCHAR (&path)[PATH_CHARS])
{
    // Becomes the index just after the last separator: 5 for "C:\p\probe.exe". With no separator
    // it stays 0 and the result is the bare name.
    size_t directory = 0;
    for (size_t i = 0; file[i]; ++i)
        if (file[i] == L'\\' || file[i] == L'/')
            directory = i + 1;
    size_t name_length = TextLength(name);
    // Neither length counts the terminator, so equality with PATH_CHARS is already one unit too
    // many.
    if (directory + name_length >= PATH_CHARS)
        return false;
    for (size_t i = 0; i < directory; ++i)
        path[i] = file[i];
    // Runs through name_length itself to copy the terminator too.
    for (size_t i = 0; i <= name_length; ++i)
        path[directory + i] = name[i];
    return true;
}

/* The library's full path: --dll PATH made absolute, or the DLL beside the probe. */
static bool LibraryPath(LPCWSTR requested, WCHAR (&path)[PATH_CHARS])
{
    if (requested)
    {
        DWORD length = GetFullPathNameW(requested, PATH_CHARS, path, NULL);
        // Zero is a failure, and a value of PATH_CHARS or more is the size that would have been
        // needed; in both cases path holds nothing usable.
        return length && length < PATH_CHARS;
    }
    WCHAR probe[PATH_CHARS];
    DWORD length = GetModuleFileNameW(NULL, probe, PATH_CHARS);
    // A truncated module path is reported by a length equal to the buffer size, hence the strict
    // comparison before the path is used.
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
    if (BesideFile(library_path, registry_file, beside) && GetFileAttributesW(beside) != INVALID_FILE_ATTRIBUTES)
        registry = LoadLibraryExW(beside, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    // Also reached when a copy beside the DLL exists but does not load; the error handed back is
    // then the one from this second attempt.
    if (!registry)
        registry = LoadLibraryW(registry_file);
    if (!registry)
    {
        *error = GetLastError();
        return false;
    }
    // The load was only a test, so its reference is given back at once.
    FreeLibrary(registry);
    return true;
}

static int LoadLibraryFailure(LPCWSTR path, DWORD error)
{
    // Asked first because the loader gives the same "module not found" for a missing file and for
    // a missing import of a file that is there.
    if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES)
    {
        fputs("pellorvane-probe: cannot find ", stderr);
        WriteUtf8(stderr, path, TextLength(path));
        fputs("\n", stderr);
        return PROBE_EXIT_NO_LIBRARY;
    }
    DWORD registry_error = 0;
    // Only this error can point to an absent import, so the registry library is tried for it
    // alone; any other error goes straight to the general message.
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
    // library->path is filled in even if the load then fails; the module and the two functions are
    // set only on success.
    if (!LibraryPath(requested_path, library->path))
    {
        fputs("pellorvane-probe: the path of Pellorvane.dll is too long\n", stderr);
        return PROBE_EXIT_NO_LIBRARY;
    }
    /* Altered search order: its import QXIntrfu.dll is looked for beside it first. */
    HMODULE module = LoadLibraryExW(library->path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module)
        return LoadLibraryFailure(library->path, GetLastError());

    // Both are looked up before either is tested, so that a library lacking the two exports gets a
    // message for each.
    FARPROC playback = LibraryFunction(module, "QXGetSupportedPlaybackFormat");
    FARPROC encoder = LibraryFunction(module, "QXGetSupportedMediaEncoderFormat");
    if (!playback || !encoder)
    {
        FreeLibrary(module);
        return PROBE_EXIT_NO_LIBRARY;
    }
    // From here on the module stays loaded, as the two function pointers are valid only while it
    // is.
    library->module = module;
    // The step through void (*)(void) keeps compilers from warning about a cast between unrelated
    // function types.
    library->playback = reinterpret_cast<PFN_QXGetSupportedPlaybackFormat>(reinterpret_cast<void (*)(void)>(playback));
    library->encoder =
        reinterpret_cast<PFN_QXGetSupportedMediaEncoderFormat>(reinterpret_cast<void (*)(void)>(encoder));
    return PROBE_EXIT_OK;
}

int BindRegistry(void)
{
    // Finds the copy that the library's own import brought in and loads nothing itself, so the
    // probe and the library talk to the same instance. The handle adds no reference and must not
    // be freed.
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

static void CallListingHere(LONG(__cdecl *function)(LPWSTR *), ListingResult *call)
{
    // Starting from NULL makes it possible to tell afterwards whether the function wrote a pointer
    // at all.
    LPWSTR list = NULL;
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    call->result = function(&list);
    // The clock is read right after the call, so copying the list is not counted.
    call->milliseconds = MillisecondsSince(start);
    call->has_list = false;
    call->length = 0;
    call->fault = LISTING_FAULT_NONE;
    call->list[0] = 0;

    // On failure the record keeps an empty list; a pointer that was written all the same is noted
    // as a fault and otherwise left alone.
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
    // The length is bounded because the text comes from the library under test and may have no
    // terminator; a plain length search could then run past its memory.
    size_t length = BoundedListLength(list, FORMAT_LIST_CHARS, &terminated);
    for (size_t i = 0; i < length; ++i)
        call->list[i] = list[i];
    // A list that fills the whole buffer gets no terminator, so readers must go by call->length.
    if (length < FORMAT_LIST_CHARS)
        call->list[length] = 0;
    call->length = static_cast<UINT32>(length);
    call->has_list = true;
    if (!terminated)
        call->fault = LISTING_FAULT_UNTERMINATED;
    // On success the list belongs to the caller and comes from the COM task allocator. Everything
    // needed has been copied by now.
    CoTaskMemFree(list);
}

typedef HRESULT(WINAPI *DllGetClassObjectFunction)(REFCLSID, REFIID, LPVOID *);

/* The server's own road to a filter, as COM would take it, stopping at the first step that fails. */
static void TryServerSteps(LPCWSTR server_file, const CLSID &clsid, TrialResult *call)
{
    // The altered search order lets the server's own imports be found in its directory, not in the
    // probe's.
    HMODULE module = LoadLibraryExW(server_file, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module)
    {
        call->failed_step = STEP_LOAD;
        // Must be read before the message is formatted, since that can replace the thread's last
        // error.
        call->load_error = GetLastError();
        FormatSystemMessage(call->load_error, call->load_message, PROBE_MESSAGE_CHARS);
        return;
    }
    DllGetClassObjectFunction get_class_object = reinterpret_cast<DllGetClassObjectFunction>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(module, "DllGetClassObject")));
    IClassFactory *factory = NULL;
    IUnknown *object = NULL;
    IUnknown *filter = NULL;
    // Each condition makes the next call only when the one before gave both success and a pointer,
    // so the first branch taken names the failing step and step_status holds that step's result.
    // Without an entry point no call is made and step_status stays as it was.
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
    /* A step that "succeeded" without its pointer failed all the same. */
    if (call->failed_step != STEP_ALL_SUCCEEDED && call->failed_step != STEP_ENTRY && SUCCEEDED(call->step_status))
        call->step_status = E_POINTER;
    // Everything is released before FreeLibrary, because the code behind these Release calls lies
    // in the module.
    if (filter)
        filter->Release();
    if (object)
        object->Release();
    if (factory)
        factory->Release();
    FreeLibrary(module);
}

static void TryCreationHere(const CLSID &clsid, LPCWSTR server_file, TrialResult *call)
{
    *call = TrialResult();
    IUnknown *filter = NULL;
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    // Restricted to in-process servers, so COM does not start a separate server program for the
    // class.
    call->status = CoCreateInstance(clsid, NULL, CLSCTX_INPROC_SERVER, encoding_filter_iid,
                                    reinterpret_cast<void **>(&filter));
    call->milliseconds = MillisecondsSince(start);
    /* The library judges by the instance, not the status. */
    call->created = filter != NULL;
    if (filter)
        filter->Release();
    // Stays so when the filter was created or when no server file is given: there is then nothing
    // to explain or nothing to load.
    call->failed_step = STEP_NOT_TRIED;
    // A diagnosis after the fact, run once the time has been taken, so call->milliseconds covers
    // CoCreateInstance alone.
    if (!call->created && server_file)
        TryServerSteps(server_file, clsid, call);
}

/* ---- Child processes ---- */

/* What a child sends back before its record, so that a cut-off answer is never taken for one. */
struct ChildAnswerHeader
{
    UINT32 magic;
    // The byte count of the record that follows, compared with the size that the parent expects.
    UINT32 size;
};
static const UINT32 child_answer_magic = 0x50524f42; /* "PROB" */

/* A child that cannot even be ended within this long is left to the job object. */
static const DWORD child_end_wait_ms = 10000;

/* A job that ends every process in it once its handle closes. */
static HANDLE CreateChildJob(void)
{
    HANDLE job = CreateJobObjectW(NULL, NULL);
    // RunChild copes without a job: it then ends only the child itself, not what the child
    // started.
    if (!job)
        return NULL;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return job;
}

static bool ReadAnswer(HANDLE file, void *record, DWORD size)
{
    ChildAnswerHeader header = {};
    DWORD got = 0;
    // The child wrote through an inherited handle that shares this file position, so it stands at
    // the end of the answer and must be set back.
    SetFilePointer(file, 0, NULL, FILE_BEGIN);
    // Text that a library printed to standard output ahead of the answer would stand where the
    // header belongs, and the magic test then refuses the whole file.
    if (!ReadFile(file, &header, sizeof header, &got, NULL) || got != sizeof header ||
        header.magic != child_answer_magic || header.size != size)
        return false;
    return ReadFile(file, record, size, &got, NULL) && got == size;
}

struct ChildEnd
{
    CallOutcome outcome;
    // The child's exit code, which after an unhandled exception is the exception's code; 0 once an
    // answer was read.
    DWORD exception;
    // Measured by the parent from before the child's creation to its end, so it includes the cost
    // of starting a process.
    double milliseconds;
};

/*
 * Runs the probe itself with arguments (already quoted), within the time
 * limit, and reads its answer into record.  Whatever the child started is
 * ended with it.  False, after a message, when the child could not be started.
 */
static bool RunChild(LPCWSTR arguments, unsigned timeout_seconds, void *record, DWORD size, ChildEnd *end)
{
    WCHAR line[3 * PATH_CHARS];
    WCHAR self[PATH_CHARS];
    size_t length = 0;
    line[0] = 0;
    DWORD self_length = GetModuleFileNameW(NULL, self, PATH_CHARS);
    size_t arguments_length = TextLength(arguments);
    // Room is needed for the quoted program path, one space, the arguments and a terminator; a
    // line that does not fit is never started in shortened form.
    bool fits = self_length && self_length < PATH_CHARS &&
                AppendQuotedArgument(line, sizeof line / sizeof line[0], &length, self) &&
                length + 1 + arguments_length < sizeof line / sizeof line[0];
    if (fits)
    {
        // The space takes the place of the terminator, and the loop below copies a new one along
        // with the arguments.
        line[length++] = L' ';
        for (size_t i = 0; i <= arguments_length; ++i)
            line[length + i] = arguments[i];
    }

    HANDLE answer = CreateCaptureFile();
    // Marks the NUL handle as inheritable; without that the child could not use it as its standard
    // input and error.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, NULL);
    HANDLE job = CreateChildJob();
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing;
    startup.hStdOutput = answer;
    startup.hStdError = nothing;
    PROCESS_INFORMATION process = {};
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    /* Suspended until it is in the job, so that nothing it starts escapes. */
    bool started = fits && answer != INVALID_HANDLE_VALUE && nothing != INVALID_HANDLE_VALUE &&
                   CreateProcessW(self, line, NULL, NULL, TRUE, CREATE_SUSPENDED, NULL, NULL, &startup, &process);
    // Taken at once, as later calls may overwrite the last error before the message is written.
    DWORD start_error = GetLastError();
    if (started)
    {
        if (job)
            AssignProcessToJobObject(job, process.hProcess);
        // The child runs its first instruction only now, after the attempt to put it in the job.
        ResumeThread(process.hThread);
        // The product fits a DWORD for the longest limit the options allow: 86400 seconds are
        // 86400000 ms.
        DWORD waited = WaitForSingleObject(process.hProcess, timeout_seconds * 1000);
        // A child that ends is presumed to have crashed until a complete answer proves otherwise,
        // which also covers one that simply exited in the middle of a call.
        end->outcome = CALL_CRASHED;
        if (waited != WAIT_OBJECT_0)
        {
            end->outcome = CALL_TIMED_OUT;
            if (job)
                TerminateJobObject(job, static_cast<UINT>(ERROR_TIMEOUT));
            // Needed besides the job for the case where there is no job or the child could not be
            // put in it.
            TerminateProcess(process.hProcess, static_cast<UINT>(ERROR_TIMEOUT));
            // Termination only begins with the calls above, so the end is awaited before the exit
            // code is read, though not without limit.
            WaitForSingleObject(process.hProcess, child_end_wait_ms);
        }
        end->milliseconds = MillisecondsSince(start);
        DWORD exit_code = 0;
        GetExitCodeProcess(process.hProcess, &exit_code);
        end->exception = exit_code;
        // The answer decides, not the exit code: a child that wrote its full record and then
        // failed still counts as returned. After a timeout the file is not read at all.
        if (end->outcome == CALL_CRASHED && ReadAnswer(answer, record, size))
        {
            end->outcome = CALL_RETURNED;
            end->exception = 0;
        }
        /* Anything the child left running (a filter's own helper) ends here. */
        if (job)
            TerminateJobObject(job, 0);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    else
    {
        fputs("pellorvane-probe: --isolate cannot start the probe as its own child process (", stderr);
        WriteSystemMessage(stderr, start_error);
        fputs(")\n", stderr);
    }
    // Closing the last handle also ends whatever is still in the job, by the limit set in
    // CreateChildJob.
    if (job)
        CloseHandle(job);
    if (nothing != INVALID_HANDLE_VALUE)
        CloseHandle(nothing);
    if (answer != INVALID_HANDLE_VALUE)
        CloseHandle(answer);
    return started;
}

static void AppendAsciiArgument(WCHAR *line, size_t capacity, size_t *length, const char *ascii)
{
    WCHAR wide[64];
    size_t i = 0;
    // Anything beyond 63 characters is cut; the callers pass only option names, the kind of
    // listing and GUID text, all short.
    for (; ascii[i] && i + 1 < sizeof wide / sizeof wide[0]; ++i)
        wide[i] = static_cast<WCHAR>(ascii[i]);
    wide[i] = 0;
    AppendQuotedArgument(line, capacity, length, wide);
}

bool CallListing(const ProbeLibrary &library, ProbeListingKind kind, const Isolation &isolation,
                 ListingRecord *listing)
{
    // Outcome and exception start as a normal return, which is all that the in-process path needs,
    // since a crash there takes the probe with it.
    listing->isolated = isolation.isolate;
    listing->timeout_seconds = isolation.timeout_seconds;
    listing->outcome = CALL_RETURNED;
    listing->exception = 0;
    if (!isolation.isolate)
    {
        CallListingHere(kind == PROBE_LISTING_PLAYBACK ? library.playback : library.encoder, &listing->call);
        return true;
    }
    WCHAR arguments[2 * PATH_CHARS];
    size_t length = 0;
    arguments[0] = 0;
    AppendAsciiArgument(arguments, sizeof arguments / sizeof arguments[0], &length, probe_child_listing_argument);
    AppendAsciiArgument(arguments, sizeof arguments / sizeof arguments[0], &length,
                        kind == PROBE_LISTING_PLAYBACK ? "playback" : "encoder");
    // The full path found by LoadPellorvane, so the child loads the same file and does not search
    // again.
    AppendQuotedArgument(arguments, sizeof arguments / sizeof arguments[0], &length, library.path);

    ChildEnd end = {};
    listing->call = ListingResult();
    // False means that no child ran and that the message is already out; a child that crashed or
    // timed out still gives true, with the outcome in the record.
    if (!RunChild(arguments, isolation.timeout_seconds, &listing->call, sizeof listing->call, &end))
        return false;
    listing->outcome = end.outcome;
    listing->exception = end.exception;
    // A cut-off answer may have left part of its bytes in the record, so it is cleared and only
    // the parent's time is kept. After a normal return the time is the child's own, without the
    // cost of starting it.
    if (end.outcome != CALL_RETURNED)
    {
        listing->call = ListingResult();
        listing->call.milliseconds = end.milliseconds;
    }
    return true;
}

bool TryCreation(LPCWSTR server_file, const Isolation &isolation, CreationTrial *trial)
{
    // Every field but clsid is filled in here; the caller must have set clsid, as it is the class
    // to create.
    trial->isolated = isolation.isolate;
    trial->timeout_seconds = isolation.timeout_seconds;
    trial->outcome = CALL_RETURNED;
    trial->exception = 0;
    trial->child_milliseconds = 0;
    if (!isolation.isolate)
    {
        TryCreationHere(trial->clsid, server_file, &trial->call);
        return true;
    }
    char guid[GUID_TEXT_CHARS];
    FormatGuid(trial->clsid, guid);
    WCHAR arguments[2 * PATH_CHARS];
    size_t length = 0;
    arguments[0] = 0;
    AppendAsciiArgument(arguments, sizeof arguments / sizeof arguments[0], &length, probe_child_trial_argument);
    AppendAsciiArgument(arguments, sizeof arguments / sizeof arguments[0], &length, guid);
    // Left out when no server file is known; the child then tries CoCreateInstance alone.
    if (server_file)
        AppendQuotedArgument(arguments, sizeof arguments / sizeof arguments[0], &length, server_file);

    ChildEnd end = {};
    trial->call = TrialResult();
    if (!RunChild(arguments, isolation.timeout_seconds, &trial->call, sizeof trial->call, &end))
        return false;
    trial->outcome = end.outcome;
    trial->exception = end.exception;
    // Kept apart from call.milliseconds, which covers only the creation call inside the child.
    trial->child_milliseconds = end.milliseconds;
    if (end.outcome != CALL_RETURNED)
        trial->call = TrialResult();
    return true;
}

/* ---- The child's side ---- */

/* Reports the exception through the exit code and ends at once: no debugger, no dialog. */
static LONG WINAPI EndOnUnhandledException(EXCEPTION_POINTERS *exception)
{
    // The exception's code becomes the exit code, which RunChild hands on as ChildEnd's exception:
    // an access violation arrives as 0xC0000005.
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

static bool WriteAnswer(const void *record, DWORD size)
{
    // RunChild has made its capture file the child's standard output.
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    ChildAnswerHeader header = {child_answer_magic, size};
    DWORD written = 0;
    // Header and record each count only if written in full; && keeps the record from being written
    // after a failed header.
    return WriteFile(out, &header, sizeof header, &written, NULL) && written == sizeof header &&
           WriteFile(out, record, size, &written, NULL) && written == size;
}

int RunChildTask(const ProbeOptions &options)
{
    // Both settings come before any library is loaded: an error dialog would hold the child until
    // its time limit, and a crash would be reported as a timeout.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(EndOnUnhandledException);

    bool answered = false;
    if (options.query == PROBE_QUERY_CHILD_LISTING)
    {
        ProbeLibrary library;
        int exit_code = LoadPellorvane(options.library_path, &library);
        // No answer is written on this path, so ReadAnswer finds no header for it.
        if (exit_code != PROBE_EXIT_OK)
            return exit_code;
        // Static because the record holds the whole list buffer, which would weigh on the stack;
        // static storage also starts zeroed, so the bytes sent after a short list are defined.
        static ListingResult call;
        CallListingHere(options.child_listing == PROBE_LISTING_PLAYBACK ? library.playback : library.encoder, &call);
        answered = WriteAnswer(&call, sizeof call);
    }
    else
    {
        /* The same kind of apartment as the listing creates filters in. */
        CoInitialize(NULL);
        static TrialResult call;
        TryCreationHere(options.child_class, options.child_server, &call);
        answered = WriteAnswer(&call, sizeof call);
    }
    /* Ends here: no library's clean-up code runs after the answer is out. */
    TerminateProcess(GetCurrentProcess(), answered ? 0 : 1);
    // Gives the function its return value; the process has already been told to end with the same
    // code.
    return answered ? 0 : 1;
}
