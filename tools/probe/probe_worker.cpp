#include "probe_worker.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>

#include "probe_capture_file.h"
#include "probe_registry.h"
#include "probe_words.h"
#include "probe_text.h"

/* ---- Tasks, wherever they run ---- */

static double MillisecondsSince(const LARGE_INTEGER &start)
{
    LARGE_INTEGER end, frequency;
    QueryPerformanceCounter(&end);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(end.QuadPart - start.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

static LPCWSTR CategoryName(UINT32 listing)
{
    return listing == PROBE_LISTING_PLAYBACK ? decoder_category : encoder_category;
}

/* The identifiers of the last enumeration, kept for the component tasks that follow it. */
static ComponentList enumerated;
static bool com_initialised;

/* In the child: makes a component's reading known to the probe before its filter is created. */
static void (*publish_reading)(const ComponentReading &reading);

/* The same kind of apartment as the listing creates filters in; kept for the trials that follow. */
static void InitialiseCom(void)
{
    if (!com_initialised)
        com_initialised = SUCCEEDED(CoInitialize(NULL));
}

static void PerformTask(const ProbeLibrary &library, const WorkerRequest &request, WorkerAnswer *answer)
{
    switch (request.task)
    {
    case TASK_LISTING:
        CallListingHere(request.listing == PROBE_LISTING_PLAYBACK ? library.playback : library.encoder,
                        &answer->listing);
        break;
    case TASK_ENUMERATE:
        if (enumerated.identifiers)
            ReleaseComponentList(&enumerated);
        enumerated = ComponentList();
        answer->enumeration.result = EnumerateCategory(CategoryName(request.listing), &enumerated);
        answer->enumeration.count = answer->enumeration.result == 0 ? enumerated.count : 0;
        if (answer->enumeration.result != 0)
            enumerated = ComponentList();
        break;
    case TASK_COMPONENT:
    case TASK_ENCODER:
        answer->component = ComponentReading();
        if (request.index >= enumerated.count)
            break;
        answer->component.identifier = enumerated.identifiers[request.index];
        ReadComponentProperty(answer->component.identifier, media_format_property, &answer->component.media_format);
        if (request.task == TASK_COMPONENT)
        {
            ReadComponentProperty(answer->component.identifier, media_format_ex_property, &answer->component.media_format_ex);
            break;
        }
        if (!answer->component.media_format.is_text)
            break;
        if (publish_reading)
            publish_reading(answer->component);
        InitialiseCom();
        {
            CreationTrial trial;
            ChooseFilterClass(answer->component.identifier, answer->component.media_format.value, &trial);
            TryCreationHere(trial.clsid, NULL, &answer->trial);
        }
        break;
    case TASK_STEPS:
        answer->trial = TrialResult();
        InitialiseCom();
        if (request.has_server_file)
            TryServerSteps(request.server_file, request.clsid, &answer->trial);
        break;
    }
}

/* ---- Output captured while a task runs ---- */

static LONGLONG CaptureSize(HANDLE capture)
{
    LARGE_INTEGER size = {};
    return capture != INVALID_HANDLE_VALUE && GetFileSizeEx(capture, &size) ? size.QuadPart : 0;
}

/* What was written to capture since start: its first PROBE_OUTPUT_BYTES bytes, as UTF-8.  Returns where it ends. */
static LONGLONG ReadCapturedOutput(HANDLE capture, LONGLONG start, CallEnd *end)
{
    end->output_length = 0;
    end->output_truncated = false;
    end->output[0] = 0;
    LONGLONG size = CaptureSize(capture);
    if (size <= start)
        return start;
    static char bytes[PROBE_OUTPUT_BYTES];
    DWORD wanted = size - start > PROBE_OUTPUT_BYTES ? DWORD(PROBE_OUTPUT_BYTES) : static_cast<DWORD>(size - start);
    DWORD got = 0;
    LARGE_INTEGER at;
    at.QuadPart = start;
    /* The handle's position is the writer's too: put it back at the end. */
    if (SetFilePointerEx(capture, at, NULL, FILE_BEGIN) && ReadFile(capture, bytes, wanted, &got, NULL) && got)
    {
        int units = MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(got), end->output, PROBE_OUTPUT_BYTES);
        end->output_length = units > 0 ? static_cast<UINT32>(units) : 0;
        end->output[end->output_length] = 0;
    }
    end->output_truncated = size - start > PROBE_OUTPUT_BYTES;
    at.QuadPart = size;
    SetFilePointerEx(capture, at, NULL, FILE_BEGIN);
    return size;
}

/* ---- The channel between the probe and its child ---- */

static const UINT32 answer_magic = 0x50524f42; /* "PROB" */
static const UINT32 crash_magic = 0x43524153;  /* "CRAS" */

struct WorkerChannel
{
    UINT32 request_sequence;
    WorkerRequest request;
    UINT32 answer_magic;
    UINT32 answer_sequence; /* the request answered; 0 for TASK_READY */
    UINT32 answer_task;
    WorkerAnswer answer;
    /* TASK_ENCODER: the request whose reading is in answer.component while creation runs. */
    UINT32 reading_sequence;
    /* Written by the child's exception filter before it ends the process. */
    UINT32 crash_magic;
    UINT32 crash_sequence;
    DWORD crash_code;
};

struct WorkerChild
{
    HANDLE process;
    HANDLE job;
    HANDLE section;
    WorkerChannel *channel;
    HANDLE request_event;
    HANDLE answer_event;
    HANDLE capture;
    LONGLONG output_end; /* of what the capture held after the last call */
};

/* A child that cannot even be ended within this long is left to the job object. */
static const DWORD child_end_wait_ms = 10000;

/* Starting a child and loading the library may take longer than a short --timeout on a busy machine. */
static const DWORD child_start_min_wait_ms = 10000;

static void CloseIfOpen(HANDLE *handle)
{
    if (*handle && *handle != INVALID_HANDLE_VALUE)
        CloseHandle(*handle);
    *handle = NULL;
}

/* Ends the child and everything it started, and frees what the probe held for it. */
static void EndChild(Worker *worker)
{
    WorkerChild *child = worker->child;
    if (!child)
        return;
    if (child->job)
        TerminateJobObject(child->job, static_cast<UINT>(ERROR_TIMEOUT));
    if (child->process)
    {
        TerminateProcess(child->process, static_cast<UINT>(ERROR_TIMEOUT));
        WaitForSingleObject(child->process, child_end_wait_ms);
    }
    if (child->channel)
        UnmapViewOfFile(child->channel);
    CloseIfOpen(&child->process);
    CloseIfOpen(&child->section);
    CloseIfOpen(&child->request_event);
    CloseIfOpen(&child->answer_event);
    CloseIfOpen(&child->capture);
    CloseIfOpen(&child->job);
    HeapFree(GetProcessHeap(), 0, child);
    worker->child = NULL;
}

/* A job that ends every process in it once its handle closes. */
static HANDLE CreateChildJob(void)
{
    HANDLE job = CreateJobObjectW(NULL, NULL);
    if (!job)
        return NULL;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return job;
}

static bool AppendHandleArgument(WCHAR *line, size_t capacity, size_t *length, HANDLE handle)
{
    WCHAR digits[24];
    _snwprintf(digits, sizeof digits / sizeof digits[0], L"%lu",
               static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(handle)));
    digits[sizeof digits / sizeof digits[0] - 1] = 0;
    return AppendQuotedArgument(line, capacity, length, digits);
}

/*
 * How a child ended that did not answer: its exception filter's record, or
 * else its exit code.  Waits for it to end, as it may be ending still.
 */
static void ChildEnded(const WorkerChild &child, UINT32 sequence, CallEnd *end)
{
    WaitForSingleObject(child.process, child_end_wait_ms);
    DWORD exit_code = 0;
    GetExitCodeProcess(child.process, &exit_code);
    MemoryBarrier();
    if (child.channel->crash_magic == crash_magic && child.channel->crash_sequence == sequence)
    {
        end->outcome = CALL_CRASHED;
        end->exception = child.channel->crash_code;
    }
    else
    {
        end->outcome = CALL_EXITED;
        end->exit_code = exit_code;
    }
}

/*
 * Waits for the answer to sequence; on any other end ends the child.
 * Returns true when an answer came, copied into *copy.
 */
static bool AwaitAnswer(Worker *worker, UINT32 sequence, DWORD wait_ms, WorkerChannel *copy, CallEnd *end)
{
    WorkerChild &child = *worker->child;
    HANDLE waits[] = {child.answer_event, child.process};
    DWORD waited = WaitForMultipleObjects(2, waits, FALSE, wait_ms);
    if (waited == WAIT_OBJECT_0)
    {
        MemoryBarrier();
        /* A copy first: the child may still write, and only the copy is checked and read. */
        memcpy(copy, child.channel, sizeof *copy);
        return true;
    }
    if (waited == WAIT_OBJECT_0 + 1)
        ChildEnded(child, sequence, end);
    else
        end->outcome = CALL_TIMED_OUT;
    return false;
}

/* Starts a child that loads the library; false (with *end saying how it ended, and its output) if it never got ready. */
static bool StartChild(Worker *worker, LPCWSTR library_path, CallEnd *end, bool *could_start)
{
    *could_start = true;
    WorkerChild *child = static_cast<WorkerChild *>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(WorkerChild)));
    if (!child)
    {
        *could_start = false;
        return false;
    }
    worker->child = child;
    ++worker->generation;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    child->section = CreateFileMappingW(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE, 0, sizeof(WorkerChannel), NULL);
    if (child->section)
        child->channel = static_cast<WorkerChannel *>(MapViewOfFile(child->section, FILE_MAP_WRITE, 0, 0, 0));
    child->request_event = CreateEventW(&inherit, FALSE, FALSE, NULL);
    child->answer_event = CreateEventW(&inherit, FALSE, FALSE, NULL);
    child->capture = CreateCaptureFile();
    child->job = CreateChildJob();

    WCHAR self[PATH_CHARS];
    WCHAR line[3 * PATH_CHARS];
    size_t length = 0;
    line[0] = 0;
    DWORD self_length = GetModuleFileNameW(NULL, self, PATH_CHARS);
    bool fits = self_length && self_length < PATH_CHARS && AppendQuotedArgument(line, 3 * PATH_CHARS, &length, self);
    WCHAR task[32];
    for (size_t i = 0; i < sizeof task / sizeof task[0]; ++i)
        if (!(task[i] = static_cast<WCHAR>(probe_worker_argument[i])))
            break;
    fits = fits && AppendQuotedArgument(line, 3 * PATH_CHARS, &length, task) &&
           AppendQuotedArgument(line, 3 * PATH_CHARS, &length, library_path) &&
           AppendQuotedArgument(line, 3 * PATH_CHARS, &length, worker->bind_registry ? L"bind" : L"nobind") &&
           AppendHandleArgument(line, 3 * PATH_CHARS, &length, child->section) &&
           AppendHandleArgument(line, 3 * PATH_CHARS, &length, child->request_event) &&
           AppendHandleArgument(line, 3 * PATH_CHARS, &length, child->answer_event);

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = NULL;
    startup.hStdOutput = child->capture;
    startup.hStdError = child->capture;
    PROCESS_INFORMATION process = {};
    bool ready = fits && child->channel && child->request_event && child->answer_event &&
                 child->capture != INVALID_HANDLE_VALUE &&
                 /* Suspended until it is in the job, so that nothing it starts escapes. */
                 CreateProcessW(self, line, NULL, NULL, TRUE, CREATE_SUSPENDED, NULL, NULL, &startup, &process);
    if (!ready)
    {
        DWORD error = GetLastError();
        fputs("pellorvane-probe: cannot start the probe as its own child process (", stderr);
        WriteSystemMessage(stderr, error);
        fputs(")\n", stderr);
        *could_start = false;
        EndChild(worker);
        return false;
    }
    child->process = process.hProcess;
    if (child->job)
        AssignProcessToJobObject(child->job, process.hProcess);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);

    static WorkerChannel copy;
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    DWORD wait_ms = worker->timeout_seconds * 1000;
    ready = AwaitAnswer(worker, 0, wait_ms > child_start_min_wait_ms ? wait_ms : child_start_min_wait_ms, &copy, end) &&
            copy.answer_magic == answer_magic && copy.answer_sequence == 0 &&
            copy.answer_task == TASK_READY;
    end->milliseconds = MillisecondsSince(start);
    child->output_end = ReadCapturedOutput(child->capture, 0, end);
    if (!ready)
    {
        if (end->outcome == CALL_RETURNED)
        {
            end->outcome = CALL_CRASHED;
            end->bad_answer = true;
        }
        EndChild(worker);
        return false;
    }
    return true;
}

static bool IsValidAnswer(const WorkerChannel &copy, const WorkerRequest &request, UINT32 sequence)
{
    if (copy.answer_magic != answer_magic || copy.answer_sequence != sequence || copy.answer_task != request.task)
        return false;
    const WorkerAnswer &answer = copy.answer;
    switch (request.task)
    {
    case TASK_LISTING:
        return IsValidListingResult(answer.listing);
    case TASK_ENUMERATE:
        return answer.enumeration.result != 0 ? answer.enumeration.count == 0 : true;
    case TASK_COMPONENT:
        return IsValidComponentReading(answer.component, true);
    case TASK_ENCODER:
        return IsValidComponentReading(answer.component, false) && IsValidTrialResult(answer.trial);
    case TASK_STEPS:
        return IsValidTrialResult(answer.trial);
    }
    return false;
}

static WCHAR child_library_path[PATH_CHARS];

static void RunTaskInChild(Worker *worker, const WorkerRequest &request, WorkerAnswer *answer, CallEnd *end)
{
    bool could_start = true;
    if (!worker->child && !StartChild(worker, child_library_path, end, &could_start))
    {
        /* No child, no answer: the task is lost as if its child had crashed (the reason is on stderr). */
        if (!could_start)
        {
            end->outcome = CALL_CRASHED;
            end->bad_answer = true;
        }
        return;
    }
    WorkerChild &child = *worker->child;
    UINT32 sequence = ++worker->sequence;
    memcpy(&child.channel->request, &request, sizeof request);
    child.channel->request_sequence = sequence;
    MemoryBarrier();
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    SetEvent(child.request_event);

    static WorkerChannel copy;
    bool answered = AwaitAnswer(worker, sequence, worker->timeout_seconds * 1000, &copy, end);
    end->milliseconds = MillisecondsSince(start);
    child.output_end = ReadCapturedOutput(child.capture, child.output_end, end);
    if (answered && IsValidAnswer(copy, request, sequence))
    {
        memcpy(answer, &copy.answer, sizeof *answer);
        answer->component_read = false;
        return;
    }
    if (answered)
    {
        /* A torn or forged answer: nothing of it is used, and the child is not trusted again. */
        end->outcome = CALL_CRASHED;
        end->bad_answer = true;
    }
    else if (request.task == TASK_ENCODER)
    {
        /* The reading, if it was made before creation began, is the component's all the same. */
        memcpy(&copy, child.channel, sizeof copy);
        answer->component_read =
            copy.reading_sequence == sequence && IsValidComponentReading(copy.answer.component, false);
        if (answer->component_read)
            answer->component = copy.answer.component;
    }
    EndChild(worker);
}

/* ---- In-process ---- */

static FILE *report_stream;
static Worker *crash_worker;

FILE *ReportStream(void)
{
    return report_stream ? report_stream : stdout;
}

/* A crash here ends the probe with a message and its own exit code; nothing half-written reaches stdout. */
static LONG WINAPI EndProbeOnCrash(EXCEPTION_POINTERS *exception)
{
    char message[512];
    int length = snprintf(message, sizeof message,
                          "pellorvane-probe: crashed (exception 0x%08lX) while %s; without --in-process the probe "
                          "runs this in a child process and names the component\n",
                          static_cast<unsigned long>(exception->ExceptionRecord->ExceptionCode),
                          crash_worker && crash_worker->doing ? crash_worker->doing : "starting");
    DWORD written = 0;
    if (length > 0)
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), message, static_cast<DWORD>(length), &written, NULL);
    TerminateProcess(GetCurrentProcess(), PROBE_EXIT_CRASHED);
    return EXCEPTION_EXECUTE_HANDLER;
}

/* What the probe does while a task runs, for the message of a crash. */
static const char *Doing(const WorkerRequest &request)
{
    switch (request.task)
    {
    case TASK_LISTING:
        return request.listing == PROBE_LISTING_PLAYBACK ? "calling QXGetSupportedPlaybackFormat"
                                                         : "calling QXGetSupportedMediaEncoderFormat";
    case TASK_ENUMERATE:
        return "enumerating a category through QXIntrfu.dll";
    case TASK_COMPONENT:
        return "reading a component's properties through QXIntrfu.dll";
    case TASK_ENCODER:
        return "reading an encoder's property and creating its filter";
    case TASK_STEPS:
        return "loading a filter's server step by step";
    }
    return "starting";
}

/*
 * Tasks write where the report goes no more: the probe's stdout moves to a
 * capture file, and the report is written to a copy of the original.
 */
static void RedirectStdoutToCapture(Worker *worker)
{
    worker->capture = CreateCaptureFile();
    if (worker->capture == INVALID_HANDLE_VALUE)
        return;
    fflush(stdout);
    int report_fd = _dup(_fileno(stdout));
    int capture_fd = _open_osfhandle(reinterpret_cast<intptr_t>(worker->capture), _O_BINARY);
    if (report_fd < 0 || capture_fd < 0 || _dup2(capture_fd, _fileno(stdout)) != 0)
        return;
    report_stream = _fdopen(report_fd, "wb");
    SetStdHandle(STD_OUTPUT_HANDLE, worker->capture);
}

/* ---- The worker ---- */

int StartWorker(const ProbeOptions &options, Worker *worker)
{
    worker->isolated = !options.in_process;
    worker->timeout_seconds = options.timeout_seconds;
    worker->bind_registry = options.explain;
    worker->child = NULL;
    worker->generation = 0;
    worker->sequence = 0;
    worker->capture = INVALID_HANDLE_VALUE;
    worker->output_end = 0;
    worker->doing = "loading Pellorvane.dll";
    if (!worker->isolated)
    {
        crash_worker = worker;
        SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
        SetUnhandledExceptionFilter(EndProbeOnCrash);
        RedirectStdoutToCapture(worker);
        int exit_code = LoadPellorvane(options.library_path, &worker->library);
        if (exit_code == PROBE_EXIT_OK && worker->bind_registry)
        {
            exit_code = BindRegistry();
            if (exit_code != PROBE_EXIT_OK)
                FreeLibrary(worker->library.module);
        }
        return exit_code;
    }

    /* Children inherit it: no dialog and no debugger, from their first instruction on. */
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    if (!LibraryPathOf(options.library_path, child_library_path))
    {
        fputs("pellorvane-probe: the path of Pellorvane.dll is too long\n", stderr);
        return PROBE_EXIT_NO_LIBRARY;
    }
    static CallEnd end;
    end = CallEnd();
    bool could_start = true;
    if (StartChild(worker, child_library_path, &end, &could_start))
        return PROBE_EXIT_OK;
    if (!could_start)
        return PROBE_EXIT_LISTING_FAILED;
    /* The child says why the library cannot be loaded on its stderr, with the exit code it chose. */
    if (end.outcome == CALL_EXITED && (end.exit_code == PROBE_EXIT_NO_LIBRARY || end.exit_code == PROBE_EXIT_NO_REGISTRY))
    {
        WriteUtf8(stderr, end.output, end.output_length);
        return static_cast<int>(end.exit_code);
    }
    fputs("pellorvane-probe: loading Pellorvane.dll in the probe's child process ", stderr);
    WriteCallEnd(stderr, end);
    fputs("\n", stderr);
    return PROBE_EXIT_NO_LIBRARY;
}

void RunTask(Worker *worker, const WorkerRequest &request, WorkerAnswer *answer, CallEnd *end)
{
    *end = CallEnd();
    end->timeout_seconds = worker->timeout_seconds;
    answer->component_read = false;
    if (worker->isolated)
    {
        RunTaskInChild(worker, request, answer, end);
        return;
    }
    worker->doing = Doing(request);
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    PerformTask(worker->library, request, answer);
    SetReturnedHere(end);
    end->milliseconds = MillisecondsSince(start);
    fflush(stdout);
    worker->output_end = ReadCapturedOutput(worker->capture, worker->output_end, end);
    worker->doing = "rendering";
}

void StopWorker(Worker *worker)
{
    if (worker->isolated)
        EndChild(worker);
    else if (worker->library.module)
    {
        if (com_initialised)
            CoUninitialize();
        FreeLibrary(worker->library.module);
    }
    if (report_stream)
        fflush(report_stream);
}

/* ---- The child's side ---- */

static WorkerChannel *child_channel;

static void PublishReading(const ComponentReading &reading)
{
    memcpy(&child_channel->answer.component, &reading, sizeof reading);
    MemoryBarrier();
    child_channel->reading_sequence = child_channel->request_sequence;
}

/* Records the exception for the probe and ends at once: no debugger, no dialog. */
static LONG WINAPI EndChildOnCrash(EXCEPTION_POINTERS *exception)
{
    if (child_channel)
    {
        child_channel->crash_code = exception->ExceptionRecord->ExceptionCode;
        child_channel->crash_sequence = child_channel->request_sequence;
        MemoryBarrier();
        child_channel->crash_magic = crash_magic;
    }
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

static void Answer(WorkerChannel *channel, HANDLE answer_event, UINT32 task, UINT32 sequence, const WorkerAnswer &answer)
{
    memcpy(&channel->answer, &answer, sizeof answer);
    channel->answer_task = task;
    channel->answer_sequence = sequence;
    channel->answer_magic = answer_magic;
    MemoryBarrier();
    SetEvent(answer_event);
}

int RunWorkerChild(const ProbeOptions &options)
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    HANDLE section = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(options.worker_handles[0]));
    HANDLE request_event = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(options.worker_handles[1]));
    HANDLE answer_event = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(options.worker_handles[2]));
    child_channel = static_cast<WorkerChannel *>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0));
    if (!child_channel)
        return PROBE_EXIT_USAGE;
    SetUnhandledExceptionFilter(EndChildOnCrash);
    publish_reading = PublishReading;

    static ProbeLibrary library;
    int exit_code = LoadPellorvane(options.library_path, &library);
    if (exit_code == PROBE_EXIT_OK && options.worker_binds_registry)
        exit_code = BindRegistry();
    if (exit_code != PROBE_EXIT_OK)
    {
        fflush(stderr);
        TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exit_code));
    }
    static WorkerAnswer answer;
    Answer(child_channel, answer_event, TASK_READY, 0, answer);
    static WorkerRequest request;
    for (;;)
    {
        /* The job ends this process when the probe goes. */
        WaitForSingleObject(request_event, INFINITE);
        MemoryBarrier();
        memcpy(&request, &child_channel->request, sizeof request);
        UINT32 sequence = child_channel->request_sequence;
        answer = WorkerAnswer();
        PerformTask(library, request, &answer);
        Answer(child_channel, answer_event, request.task, sequence, answer);
    }
}
