/* The worker in the probe's own process (--in-process): tasks run here, as a host would run them. */
#include "worker/probe_worker_parts.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include "worker/probe_capture_file.h"

/* Where the report goes once stdout is the capture, and the probe's own stderr once tasks write to the capture;
 * the system's exception filter has no context either. */
static FILE *report_stream;
static HANDLE probe_stderr = INVALID_HANDLE_VALUE;
static int probe_stderr_fd = -1;
static int capture_fd = -1;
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
        WriteFile(probe_stderr, message, static_cast<DWORD>(length), &written, NULL);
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
 * capture file, and the report is written to a copy of the original.  The
 * system's standard error handle is the capture too, for foreign code and
 * threads that outlive their call; the C runtime's stderr, which the probe's
 * messages share with foreign code, is the capture only while a task runs.
 */
static void RedirectOutputToCapture(Worker *worker)
{
    probe_stderr = GetStdHandle(STD_ERROR_HANDLE);
    worker->capture = CreateCaptureFile();
    if (worker->capture == INVALID_HANDLE_VALUE)
        return;
    fflush(stdout);
    int report_fd = _dup(_fileno(stdout));
    probe_stderr_fd = _dup(_fileno(stderr));
    capture_fd = _open_osfhandle(reinterpret_cast<intptr_t>(worker->capture), _O_BINARY);
    if (report_fd < 0 || probe_stderr_fd < 0 || capture_fd < 0 || _dup2(capture_fd, _fileno(stdout)) != 0)
        return;
    /* The copy's handle: moving descriptor 2 closes the one it had. */
    probe_stderr = reinterpret_cast<HANDLE>(_get_osfhandle(probe_stderr_fd));
    report_stream = _fdopen(report_fd, "wb");
    SetStdHandle(STD_OUTPUT_HANDLE, worker->capture);
    SetStdHandle(STD_ERROR_HANDLE, worker->capture);
}

/* The C runtime's stderr: the capture while foreign code runs, else the probe's own.  Moving a standard
 * descriptor moves the system's handle with it, which stays the capture. */
static void StderrToCapture(Worker *worker, bool capture)
{
    if (!report_stream)
        return;
    fflush(stderr);
    _dup2(capture ? capture_fd : probe_stderr_fd, _fileno(stderr));
    SetStdHandle(STD_ERROR_HANDLE, worker->capture);
}

int StartHere(const ProbeOptions &options, Worker *worker)
{
    crash_worker = worker;
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(EndProbeOnCrash);
    RedirectOutputToCapture(worker);
    int exit_code = LoadPellorvane(options.library_path, &worker->library);
    if (exit_code == PROBE_EXIT_OK && worker->bind_registry)
    {
        exit_code = BindRegistry();
        if (exit_code != PROBE_EXIT_OK)
        {
            FreeLibrary(worker->library.module);
            worker->library.module = NULL;
        }
    }
    return exit_code;
}

void RunTaskHere(Worker *worker, const WorkerRequest &request, WorkerAnswer *answer, CallEnd *end)
{
    worker->doing = Doing(request);
    KeepOutputBetweenCalls(worker, worker->capture, &worker->output_end);
    StderrToCapture(worker, true);
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    PerformTask(&worker->tasks, worker->library, request, answer);
    SetReturnedHere(end);
    end->milliseconds = MillisecondsSince(start);
    FlushForeignRuntimes();
    StderrToCapture(worker, false);
    worker->output_end = ReadCapturedOutput(worker, worker->capture, worker->output_end, end);
    worker->doing = "rendering";
}

void StopHere(Worker *worker)
{
    if (worker->library.module)
    {
        EndTasks(&worker->tasks);
        FreeLibrary(worker->library.module);
        worker->library.module = NULL;
    }
    FlushForeignRuntimes();
    KeepOutputBetweenCalls(worker, worker->capture, &worker->output_end);
    if (report_stream)
        fflush(report_stream);
}
