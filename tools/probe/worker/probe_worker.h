/*
 * The probe's worker: everything that runs code which is not the probe's
 * own (Pellorvane.dll's two listings, the registry library, COM creation and
 * the server's own steps) is a task that the worker performs
 * (probe_tasks.h).
 *
 * Isolated (the default), the worker is one child process, the probe started
 * again with an internal argument.  It runs task after task and answers each
 * through a section of shared memory (probe_channel.h), never on its stdout
 * or stderr, which the probe captures.  A child that crashes, exits, hangs
 * past the time limit or gives an answer that does not check out is ended;
 * the task's record says how, and the next task starts a new child.
 * In-process (--in-process), the probe performs the tasks itself, as a host
 * would.
 */
#ifndef PELLORVANE_PROBE_WORKER_H
#define PELLORVANE_PROBE_WORKER_H

#include "worker/probe_channel.h"
#include "worker/probe_tasks.h"

struct WorkerChild;

struct Worker
{
    bool isolated;
    unsigned timeout_seconds;         /* of each call but the listings */
    unsigned listing_timeout_seconds; /* --listing-timeout, or 0: from the number of components */
    bool bind_registry;
    ProbeLibrary library;  /* in-process: the loaded library; isolated: its path, which each child loads */
    TaskState tasks;       /* in-process */
    WorkerChild *child;    /* isolated: the running child, or NULL until the next task */
    UINT32 generation;     /* counts the children started: a new one knows no enumeration */
    UINT32 sequence;
    HANDLE capture;        /* in-process: where stdout and stderr go while tasks run */
    LONGLONG output_end;   /* in-process: of what the capture held after the last task */
    const char *doing;     /* in-process: what the probe is doing, for a crash's message */
    TextStore *texts; /* the report's: where what each call wrote is kept */
    /* Scratch of the task that runs: the copy of the channel that is checked, the bytes of its output. */
    WorkerChannel answer_copy;
    char output_bytes[PROBE_OUTPUT_BYTES];
    WCHAR output_units[PROBE_OUTPUT_BYTES];
    CallEnd start_end; /* of starting the first child */
    CallEnd count_end; /* of the enumeration that sets a listing's limit */
    WorkerAnswer count_answer;
    CallEnd between;   /* what was written since the last call, before it joins between_calls */
    /* Its output only: what the worker's side wrote while no call ran, by threads that outlive their call. */
    CallEnd between_calls;
};

/* Loads the library (in a first child, or here) and returns PROBE_EXIT_OK, or an exit code after a message.
 * What the calls write is kept in texts, which the caller frees after the worker has stopped. */
int StartWorker(const ProbeOptions &options, TextStore *texts, Worker *worker);

/* Performs one task.  *end says how it ended; *answer is valid only when it returned. */
void RunTask(Worker *worker, const WorkerRequest &request, WorkerAnswer *answer, CallEnd *end);

/* Ends the child, if one runs: the next task starts in a fresh one. */
void RestartWorker(Worker *worker);

void StopWorker(Worker *worker);

/* The probe run as its worker child (PROBE_QUERY_WORKER): never returns. */
int RunWorkerChild(const ProbeOptions &options);

/* In-process, the probe's own stdout goes here while tasks run, so that only the report reaches it. */
FILE *ReportStream(void);

#endif
