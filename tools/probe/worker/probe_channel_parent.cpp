/* The parent's side of the channel: starting a child, waiting for its answers, ending it. */
#include "worker/probe_worker_parts.h"

#include <stdio.h>
#include <string.h>

#include "worker/probe_capture_file.h"
#include "text/probe_text.h"

struct WorkerChild
{
    HANDLE process;
    HANDLE thread; /* the child's first thread, which serves the channel */
    DWORD thread_id;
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

/* A serving thread that ended with its process: the process ends within this long of its thread. */
static const DWORD process_after_thread_wait_ms = 2000;

/* Starting a child and loading the library may take longer than a short --timeout on a busy machine. */
static const DWORD child_start_min_wait_ms = 10000;

enum { COMMAND_LINE_CHARS = 3 * PATH_CHARS };

static void CloseIfOpen(HANDLE *handle)
{
    if (*handle && *handle != INVALID_HANDLE_VALUE)
        CloseHandle(*handle);
    *handle = NULL;
}

void EndChild(Worker *worker)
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
    if (child->capture)
        KeepOutputBetweenCalls(worker, child->capture, &child->output_end);
    if (child->channel)
        UnmapViewOfFile(child->channel);
    CloseIfOpen(&child->process);
    CloseIfOpen(&child->thread);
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

/* The section, the events, the capture and the job; false when one of those the child needs is missing. */
static bool CreateChildObjects(WorkerChild *child)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    child->section = CreateFileMappingW(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE, 0, sizeof(WorkerChannel), NULL);
    if (child->section)
        child->channel = static_cast<WorkerChannel *>(MapViewOfFile(child->section, FILE_MAP_WRITE, 0, 0, 0));
    if (child->channel)
        PrepareChannel(child->channel);
    child->request_event = CreateEventW(&inherit, FALSE, FALSE, NULL);
    child->answer_event = CreateEventW(&inherit, FALSE, FALSE, NULL);
    child->capture = CreateCaptureFile();
    child->job = CreateChildJob();
    return child->channel && child->request_event && child->answer_event && child->capture != INVALID_HANDLE_VALUE;
}

static bool AppendHandleArgument(WCHAR *line, size_t *length, HANDLE handle)
{
    WCHAR digits[24];
    _snwprintf(digits, sizeof digits / sizeof digits[0], L"%lu",
               static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(handle)));
    digits[sizeof digits / sizeof digits[0] - 1] = 0;
    return AppendQuotedArgument(line, COMMAND_LINE_CHARS, length, digits);
}

/* The worker form of the probe's command line (probe_options.h); false when it does not fit. */
static bool BuildChildCommandLine(const Worker &worker, const WorkerChild &child, WCHAR (&self)[PATH_CHARS],
                                  WCHAR (&line)[COMMAND_LINE_CHARS])
{
    size_t length = 0;
    line[0] = 0;
    DWORD self_length = GetModuleFileNameW(NULL, self, PATH_CHARS);
    WCHAR task[32];
    for (size_t i = 0; i < sizeof task / sizeof task[0]; ++i)
        if (!(task[i] = static_cast<WCHAR>(probe_worker_argument[i])))
            break;
    return self_length && self_length < PATH_CHARS && AppendQuotedArgument(line, COMMAND_LINE_CHARS, &length, self) &&
           AppendQuotedArgument(line, COMMAND_LINE_CHARS, &length, task) &&
           AppendQuotedArgument(line, COMMAND_LINE_CHARS, &length, worker.library.path) &&
           AppendQuotedArgument(line, COMMAND_LINE_CHARS, &length, worker.bind_registry ? L"bind" : L"nobind") &&
           AppendHandleArgument(line, &length, child.section) &&
           AppendHandleArgument(line, &length, child.request_event) &&
           AppendHandleArgument(line, &length, child.answer_event);
}

/* The child process, in its job before it runs its first instruction; false after a message. */
static bool LaunchChild(const Worker &worker, WorkerChild *child)
{
    WCHAR self[PATH_CHARS];
    WCHAR line[COMMAND_LINE_CHARS];
    /* The objects first: the command line names their handles. */
    bool made = CreateChildObjects(child);
    bool fits = made && BuildChildCommandLine(worker, *child, self, line);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = NULL;
    startup.hStdOutput = child->capture;
    startup.hStdError = child->capture;
    PROCESS_INFORMATION process = {};
    /* Suspended until it is in the job, so that nothing it starts escapes. */
    if (!fits || !made || !CreateProcessW(self, line, NULL, NULL, TRUE, CREATE_SUSPENDED, NULL, NULL, &startup, &process))
    {
        DWORD error = GetLastError();
        fputs("pellorvane-probe: cannot start the probe as its own child process (", stderr);
        WriteSystemMessage(stderr, error);
        fputs(")\n", stderr);
        return false;
    }
    child->process = process.hProcess;
    child->thread = process.hThread;
    child->thread_id = process.dwThreadId;
    if (child->job)
        AssignProcessToJobObject(child->job, process.hProcess);
    ResumeThread(process.hThread);
    return true;
}

/*
 * How a child ended that did not answer: its exception filter's record, or
 * else its exit code.  Waits for it to end, as it may be ending still.
 */
static void ChildEnded(const WorkerChild &child, UINT32 sequence, WorkerChannel *copy, CallEnd *end)
{
    WaitForSingleObject(child.process, child_end_wait_ms);
    DWORD exit_code = 0;
    GetExitCodeProcess(child.process, &exit_code);
    MemoryBarrier();
    memcpy(copy, child.channel, sizeof *copy);
    ChannelBreak how = CHANNEL_BREAK_MEMORY;
    if (HasCrashOf(*copy, sequence))
    {
        end->outcome = CALL_CRASHED;
        end->exception = copy->crash_code;
    }
    else if (exit_code == CHANNEL_BROKEN_EXIT_CODE)
    {
        /* Without its record the child could not even write it: the memory is what broke. */
        HasBreakOf(*copy, sequence, &how);
        end->outcome = CALL_BROKE_CHANNEL;
        end->channel_break = how;
    }
    else
    {
        end->outcome = CALL_EXITED;
        end->exit_code = exit_code;
        end->exit_way = HasExitOf(*copy, sequence) ? EXIT_WAY_EXIT_PROCESS : EXIT_WAY_TERMINATED;
    }
}

/* The serving thread ended, and the process with it or not (ExitThread while other threads run). */
static void ThreadEnded(const WorkerChild &child, UINT32 sequence, WorkerChannel *copy, CallEnd *end)
{
    if (WaitForSingleObject(child.process, process_after_thread_wait_ms) == WAIT_OBJECT_0)
    {
        ChildEnded(child, sequence, copy, end);
        return;
    }
    DWORD exit_code = 0;
    GetExitCodeThread(child.thread, &exit_code);
    MemoryBarrier();
    memcpy(copy, child.channel, sizeof *copy);
    end->outcome = CALL_BROKE_CHANNEL;
    end->channel_break = CHANNEL_BREAK_THREAD_ENDED;
    end->exit_code = exit_code;
}

typedef LONG(WINAPI *QueryProcessFunction)(HANDLE, UINT, PVOID, ULONG, PULONG);

/* NtQueryInformationProcess's ProcessBasicInformation. */
struct ProcessBasics
{
    LONG exit_status;
    UINT_PTR peb;
    UINT_PTR affinity;
    LONG priority;
    UINT_PTR process_id;
    UINT_PTR parent_process_id;
};

/* Where a 32-bit process keeps the loader's lock (PEB.LoaderLock) and who owns it (its OwningThread). */
enum { PEB_LOADER_LOCK_OFFSET = 0xA0, CRITICAL_SECTION_OWNER_OFFSET = 12 };
static_assert(sizeof(void *) == 4, "the offsets are the 32-bit process environment block's");

/* Whether the child's serving thread holds the loader's lock: it is loading a DLL, in its DllMain. */
static bool IsServingThreadInLoader(const WorkerChild &child)
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    QueryProcessFunction query = ntdll ? reinterpret_cast<QueryProcessFunction>(reinterpret_cast<void (*)(void)>(
                                             GetProcAddress(ntdll, "NtQueryInformationProcess")))
                                       : NULL;
    ProcessBasics basics = {};
    if (!query || query(child.process, 0, &basics, sizeof basics, NULL) != 0 || !basics.peb)
        return false;
    UINT_PTR lock = 0, owner = 0;
    SIZE_T got = 0;
    if (!ReadProcessMemory(child.process, reinterpret_cast<LPCVOID>(basics.peb + PEB_LOADER_LOCK_OFFSET), &lock,
                           sizeof lock, &got) ||
        got != sizeof lock || !lock)
        return false;
    if (!ReadProcessMemory(child.process, reinterpret_cast<LPCVOID>(lock + CRITICAL_SECTION_OWNER_OFFSET), &owner,
                           sizeof owner, &got) ||
        got != sizeof owner)
        return false;
    return owner == child.thread_id;
}

/* Most answers come within this long: the request is sent and its answer awaited in one call for so long (under
 * Wine one round trip to its server, not two), and only then with the child's process and thread too.  A child
 * that ends within it is seen at most this much later; the whole wait is the limit all the same. */
static const DWORD answer_glance_ms = 5;

/* Sets the request's event and waits for the answer, first alone for answer_glance_ms; false when it did not come
 * then, with *spent_ms waited. */
static bool SignalAndGlance(const WorkerChild &child, DWORD wait_ms, DWORD *spent_ms)
{
    *spent_ms = wait_ms < answer_glance_ms ? wait_ms : answer_glance_ms;
    DWORD waited = SignalObjectAndWait(child.request_event, child.answer_event, *spent_ms, FALSE);
    if (waited == WAIT_FAILED)
        *spent_ms = 0; /* nothing waited; had the event not been set, the child never sees the request */
    return waited == WAIT_OBJECT_0;
}

/*
 * Waits for the answer to sequence, after setting the request's event when send; on any other end ends the
 * child.  Returns true when an answer came; either way worker->answer_copy holds the channel as it was then, the
 * only copy that is checked and read.
 */
static bool AwaitAnswer(Worker *worker, UINT32 sequence, DWORD wait_ms, CallEnd *end, bool send)
{
    WorkerChild &child = *worker->child;
    HANDLE waits[] = {child.answer_event, child.process, child.thread};
    DWORD spent_ms = 0;
    DWORD waited = send && SignalAndGlance(child, wait_ms, &spent_ms)
                       ? WAIT_OBJECT_0
                       : WaitForMultipleObjects(3, waits, FALSE, wait_ms - spent_ms);
    if (waited == WAIT_OBJECT_0)
    {
        MemoryBarrier();
        /* A copy first: the child may still write. */
        memcpy(&worker->answer_copy, child.channel, sizeof worker->answer_copy);
        return true;
    }
    if (waited == WAIT_OBJECT_0 + 1)
        ChildEnded(child, sequence, &worker->answer_copy, end);
    else if (waited == WAIT_OBJECT_0 + 2)
        ThreadEnded(child, sequence, &worker->answer_copy, end);
    else
    {
        end->outcome = CALL_TIMED_OUT;
        end->timeout_place = IsServingThreadInLoader(child) ? TIMEOUT_IN_LOADER : TIMEOUT_IN_CALL;
        memcpy(&worker->answer_copy, child.channel, sizeof worker->answer_copy);
    }
    return false;
}

/* The time a child may take to load the library: never less than a busy machine needs. */
static DWORD StartWaitMs(const Worker &worker)
{
    DWORD wait_ms = worker.timeout_seconds * 1000;
    return wait_ms > child_start_min_wait_ms ? wait_ms : child_start_min_wait_ms;
}

bool StartChild(Worker *worker, CallEnd *end, bool *could_start)
{
    *could_start = false;
    WorkerChild *child = static_cast<WorkerChild *>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(WorkerChild)));
    if (!child)
        return false;
    worker->child = child;
    ++worker->generation;
    if (!LaunchChild(*worker, child))
    {
        EndChild(worker);
        return false;
    }
    *could_start = true;
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    bool ready = AwaitAnswer(worker, 0, StartWaitMs(*worker), end, false) && IsReadyAnswer(worker->answer_copy);
    end->milliseconds = MillisecondsSince(start);
    child->output_end = ReadCapturedOutput(worker, child->capture, 0, end);
    /* What loading the library printed belongs to no call of the report: the run's. */
    if (ready)
        AppendOutput(worker->texts, &worker->between_calls, *end);
    if (!ready)
    {
        if (end->outcome == CALL_RETURNED)
        {
            end->outcome = CALL_CRASHED;
            end->bad_answer = true;
        }
        EndChild(worker);
    }
    return ready;
}

/* The request into the channel; its event, which AwaitAnswer sets, after it: the child reads nothing before it is
 * whole. */
static UINT32 WriteRequest(Worker *worker, const WorkerRequest &request)
{
    WorkerChild &child = *worker->child;
    UINT32 sequence = ++worker->sequence;
    memcpy(&child.channel->request, &request, sizeof request);
    child.channel->request_sequence = sequence;
    MemoryBarrier();
    return sequence;
}

void RunTaskInChild(Worker *worker, const WorkerRequest &request, WorkerAnswer *answer, CallEnd *end)
{
    bool could_start = true;
    if (!worker->child && !StartChild(worker, end, &could_start))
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
    /* Written after the last call ended, before this one begins: by a thread that outlived its call. */
    KeepOutputBetweenCalls(worker, child.capture, &child.output_end);
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    UINT32 sequence = WriteRequest(worker, request);
    bool answered = AwaitAnswer(worker, sequence, end->timeout_seconds * 1000, end, true);
    end->milliseconds = MillisecondsSince(start);
    child.output_end = ReadCapturedOutput(worker, child.capture, child.output_end, end);
    const WorkerChannel &copy = worker->answer_copy;
    if (answered && IsAnswerTo(copy, request, sequence))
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
    if (request.task == TASK_ENCODER)
    {
        /* The reading, if it was made before creation began, is the component's all the same. */
        answer->component_read = HasReadingOf(copy, sequence);
        if (answer->component_read)
            answer->component = copy.answer.component;
    }
    if ((request.task == TASK_ENCODER || request.task == TASK_COMPONENT) && !answer->component_read)
    {
        /* So is the identifier, published before the registry library was called. */
        answer->component = ComponentReading();
        answer->identified = HasIdentifierOf(copy, sequence);
        if (answer->identified)
            answer->component.identifier = copy.identifier;
    }
    answer->identified |= answer->component_read;
    EndChild(worker);
}
