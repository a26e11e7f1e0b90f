/* The probe run as its worker child: the library loaded once, then task after task, each answered on the channel. */
#include "worker/probe_worker.h"

#include <stdio.h>

/* The channel, for the exception filter, which the system calls without a context of the probe's. */
static WorkerChannel *crash_channel;

/* Whether the channel's view is still there to write: foreign code may have unmapped or protected it. */
static bool IsWritableView(WorkerChannel *channel)
{
    MEMORY_BASIC_INFORMATION view = {};
    return channel && VirtualQuery(channel, &view, sizeof view) && view.State == MEM_COMMIT &&
           view.Protect == PAGE_READWRITE && view.Type == MEM_MAPPED && view.RegionSize >= sizeof(WorkerChannel);
}

/* Records the exception for the probe and ends at once: no debugger, no dialog. */
static LONG WINAPI EndChildOnCrash(EXCEPTION_POINTERS *exception)
{
    if (IsWritableView(crash_channel))
        RecordCrash(crash_channel, exception->ExceptionRecord->ExceptionCode);
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

/* ExitProcess and abort free the calling thread's fiber-local data, TerminateProcess does not: the record
 * tells the probe which of them ended the child. */
static void WINAPI RecordExitOnShutdown(PVOID)
{
    if (IsWritableView(crash_channel))
        RecordExit(crash_channel);
}

/* Keeps the process alive when foreign code ends the serving thread, so that the probe sees that thread end. */
static DWORD WINAPI KeepProcess(LPVOID)
{
    Sleep(INFINITE);
    return 0;
}

/* What the child keeps while it runs; too large for the stack that foreign code also runs on. */
struct ChildLoop
{
    ProbeLibrary library;
    TaskState tasks;
    WorkerRequest request;
    WorkerAnswer answer;
    HANDLE section;
    HANDLE request_event;
    HANDLE answer_event;
};

/* Both events neither signalled nor gone: no request comes, and no answer is pending, while a task runs.
 * One wait for both, as it runs after every task. */
static bool AreHandlesIntact(const ChildLoop &loop)
{
    HANDLE events[] = {loop.request_event, loop.answer_event};
    return WaitForMultipleObjects(2, events, FALSE, 0) == WAIT_TIMEOUT;
}

/*
 * Foreign code broke the channel during request number sequence: what the request published is written
 * again (through a new view if the old one is gone), with the record of how, and the child ends itself.
 * The probe never waits for an answer that cannot come, and blames the call that broke it.
 */
static void EndOnBrokenChannel(ChildLoop *loop, WorkerChannel *channel, UINT32 sequence, ChannelBreak how)
{
    if (!IsWritableView(channel))
        channel = static_cast<WorkerChannel *>(MapViewOfFile(loop->section, FILE_MAP_WRITE, 0, 0, 0));
    if (IsWritableView(channel))
    {
        crash_channel = channel;
        if (how == CHANNEL_BREAK_MEMORY)
        {
            RestoreChannel(channel, loop->request, sequence);
            if (loop->tasks.published_identifier)
                PublishIdentifier(channel, loop->answer.component.identifier);
            if (loop->tasks.published_reading)
                PublishReading(channel, loop->answer.component);
        }
        RecordBreak(channel, sequence, how);
    }
    TerminateProcess(GetCurrentProcess(), CHANNEL_BROKEN_EXIT_CODE);
}

/* After foreign code ran: the channel as the parent made it, or the child ends here. */
static void CheckChannel(ChildLoop *loop, WorkerChannel *channel, UINT32 sequence)
{
    if (!IsWritableView(channel) || !IsChannelIntact(*channel, loop->request, sequence))
        EndOnBrokenChannel(loop, channel, sequence, CHANNEL_BREAK_MEMORY);
    if (!AreHandlesIntact(*loop))
        EndOnBrokenChannel(loop, channel, sequence, CHANNEL_BREAK_HANDLES);
}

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
    HANDLE section = InheritedHandle(options.worker_handles[0]);
    HANDLE request_event = InheritedHandle(options.worker_handles[1]);
    HANDLE answer_event = InheritedHandle(options.worker_handles[2]);
    WorkerChannel *channel = static_cast<WorkerChannel *>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0));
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
    DWORD exit_slot = FlsAlloc(RecordExitOnShutdown);
    if (exit_slot != FLS_OUT_OF_INDEXES)
        FlsSetValue(exit_slot, channel);
    HANDLE keeper = CreateThread(NULL, 0, KeepProcess, NULL, 0, NULL);
    if (keeper)
        CloseHandle(keeper);
    loop->tasks.publish_to = channel;
    /* The events are not watched there too: CheckChannel waits on both after every call, and a closed one ends
     * the child before any answer could carry the watch's word of it.  The section is no channel check's. */
    loop->tasks.own_handles[0] = section;
    loop->section = section;
    loop->request_event = request_event;
    loop->answer_event = answer_event;

    LoadOrEnd(options, &loop->library);
    WriteAnswer(channel, TASK_READY, 0, loop->answer);
    for (;;)
    {
        /* The answer sent and the next request awaited in one call: under Wine one round trip to its server, not
         * two.  It fails when either event is gone; the answer's, if that was it, was never sent, so the
         * sequence published is still the answered one's.  The job ends this process when the probe goes. */
        if (SignalObjectAndWait(answer_event, request_event, INFINITE, FALSE) != WAIT_OBJECT_0)
            EndOnBrokenChannel(loop, channel, IsWritableView(channel) ? channel->request_sequence : 0,
                               CHANNEL_BREAK_HANDLES);
        MemoryBarrier();
        loop->request = channel->request;
        UINT32 sequence = channel->request_sequence;
        loop->answer = WorkerAnswer();
        PerformTask(&loop->tasks, loop->library, loop->request, &loop->answer);
        FlushForeignRuntimes();
        CheckChannel(loop, channel, sequence);
        WriteAnswer(channel, loop->request.task, sequence, loop->answer);
    }
}
