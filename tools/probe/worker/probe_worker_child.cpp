/* The probe run as its worker child: the library loaded once, then task after task, each answered on the channel. */
#include "worker/probe_worker.h"

#include <stdio.h>

/* The channel, for the exception filter, which the system calls without a context of the probe's. */
static WorkerChannel *crash_channel;

/* Records the exception for the probe and ends at once: no debugger, no dialog. */
static LONG WINAPI EndChildOnCrash(EXCEPTION_POINTERS *exception)
{
    if (crash_channel)
        RecordCrash(crash_channel, exception->ExceptionRecord->ExceptionCode);
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

/* What the child keeps while it runs; too large for the stack that foreign code also runs on. */
struct ChildLoop
{
    ProbeLibrary library;
    TaskState tasks;
    WorkerRequest request;
    WorkerAnswer answer;
};

static HANDLE InheritedHandle(unsigned long value)
{
    return reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(value));
}

/* Loads the library as the parent asked, or ends the process with the exit code after the message. */
static void LoadOrEnd(const ProbeOptions &options, ProbeLibrary *library)
{
    int exit_code = LoadPellorvane(options.library_path, library);
    if (exit_code == PROBE_EXIT_OK && options.worker_binds_registry)
        exit_code = BindRegistry();
    if (exit_code == PROBE_EXIT_OK)
        return;
    fflush(stderr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exit_code));
}

int RunWorkerChild(const ProbeOptions &options)
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    HANDLE request_event = InheritedHandle(options.worker_handles[1]);
    HANDLE answer_event = InheritedHandle(options.worker_handles[2]);
    WorkerChannel *channel =
        static_cast<WorkerChannel *>(MapViewOfFile(InheritedHandle(options.worker_handles[0]), FILE_MAP_WRITE, 0, 0, 0));
    ChildLoop *loop = static_cast<ChildLoop *>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ChildLoop)));
    if (!channel || !loop)
    {
        if (loop)
            HeapFree(GetProcessHeap(), 0, loop);
        if (channel)
            UnmapViewOfFile(channel);
        return PROBE_EXIT_USAGE;
    }
    crash_channel = channel;
    SetUnhandledExceptionFilter(EndChildOnCrash);
    loop->tasks.publish_to = channel;
    for (int i = 0; i < 3; ++i)
        loop->tasks.own_handles[i] = InheritedHandle(options.worker_handles[i]);

    LoadOrEnd(options, &loop->library);
    WriteAnswer(channel, TASK_READY, 0, loop->answer);
    SetEvent(answer_event);
    for (;;)
    {
        /* The job ends this process when the probe goes. */
        WaitForSingleObject(request_event, INFINITE);
        MemoryBarrier();
        loop->request = channel->request;
        UINT32 sequence = channel->request_sequence;
        loop->answer = WorkerAnswer();
        PerformTask(&loop->tasks, loop->library, loop->request, &loop->answer);
        FlushForeignRuntimes();
        WriteAnswer(channel, loop->request.task, sequence, loop->answer);
        SetEvent(answer_event);
    }
}
