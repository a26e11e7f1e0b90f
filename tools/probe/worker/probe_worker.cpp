/* The worker's dispatch: each task to the child, or here with --in-process. */
#include "worker/probe_worker_parts.h"

#include <stdio.h>

#include "records/probe_words.h"
#include "text/probe_text.h"

/* The first child's start, which loads the library: why it failed, on stderr, and the exit code. */
static int StartFailure(const CallEnd &end, bool could_start)
{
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

int StartWorker(const ProbeOptions &options, TextStore *texts, Worker *worker)
{
    worker->texts = texts;
    worker->isolated = !options.in_process;
    worker->timeout_seconds = options.timeout_seconds;
    worker->listing_timeout_seconds = options.listing_timeout_seconds;
    worker->between_calls = CallEnd();
    /* Isolated, a listing's limit comes from an enumeration in the child, which needs the registry bound. */
    worker->bind_registry = options.explain || !options.in_process;
    worker->library = ProbeLibrary();
    worker->tasks = TaskState();
    worker->child = NULL;
    worker->generation = 0;
    worker->sequence = 0;
    worker->capture = INVALID_HANDLE_VALUE;
    worker->output_end = 0;
    worker->doing = "loading Pellorvane.dll";
    if (!worker->isolated)
        return StartHere(options, worker);

    /* Children inherit it: no dialog and no debugger, from their first instruction on. */
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    if (!LibraryPathOf(options.library_path, worker->library.path))
    {
        fputs("pellorvane-probe: the path of Pellorvane.dll is too long\n", stderr);
        return PROBE_EXIT_NO_LIBRARY;
    }
    worker->start_end = CallEnd();
    bool could_start = true;
    if (StartChild(worker, &worker->start_end, &could_start))
        return PROBE_EXIT_OK;
    return StartFailure(worker->start_end, could_start);
}

/*
 * A listing is not a trial: it visits every component of its category, so its limit comes from how many the
 * enumeration reports, counted in the child just before, unless --listing-timeout gives it.
 */
static unsigned ListingLimit(Worker *worker, UINT32 listing)
{
    UINT32 components = 0;
    if (!worker->listing_timeout_seconds)
    {
        WorkerRequest count = {};
        count.task = TASK_ENUMERATE;
        count.listing = listing;
        worker->count_end = CallEnd();
        worker->count_end.timeout_seconds = worker->timeout_seconds;
        RunTaskInChild(worker, count, &worker->count_answer, &worker->count_end);
        if (worker->count_end.outcome == CALL_RETURNED && worker->count_answer.enumeration.result == 0)
            components = worker->count_answer.enumeration.count;
        /* Nobody asked for this call: what it printed belongs to the run, unless it stands for the listing. */
        if (worker->count_end.outcome != CALL_TIMED_OUT)
            AppendOutput(worker->texts, &worker->between_calls, worker->count_end);
    }
    return ListingTimeoutSeconds(worker->timeout_seconds, worker->listing_timeout_seconds, components);
}

void RunTask(Worker *worker, const WorkerRequest &request, WorkerAnswer *answer, CallEnd *end)
{
    unsigned limit = worker->isolated && request.task == TASK_LISTING ? ListingLimit(worker, request.listing)
                                                                       : worker->timeout_seconds;
    *end = CallEnd();
    end->timeout_seconds = limit;
    answer->component_read = false;
    answer->identified = false;
    /* The enumeration for the limit hung: so would the listing, which enumerates first; one hang, one limit. */
    if (request.task == TASK_LISTING && worker->isolated && !worker->listing_timeout_seconds &&
        worker->count_end.outcome == CALL_TIMED_OUT)
    {
        *end = worker->count_end;
        end->timeout_place = TIMEOUT_IN_COUNT;
        return;
    }
    if (worker->isolated)
        RunTaskInChild(worker, request, answer, end);
    else
        RunTaskHere(worker, request, answer, end);
    /* What a listing's filters left in the child would meet the trials, and be blamed on none of them: a
     * host lists in a process that no filter changed yet, so the next task starts in a fresh child. */
    if (worker->isolated && request.task == TASK_LISTING && end->outcome == CALL_RETURNED && answer->effects.count)
        EndChild(worker);
}

void RestartWorker(Worker *worker)
{
    if (worker->isolated)
        EndChild(worker);
}

void StopWorker(Worker *worker)
{
    if (worker->isolated)
        EndChild(worker);
    else
        StopHere(worker);
}
