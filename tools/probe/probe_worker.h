/*
 * The probe's worker: everything that runs code which is not the probe's
 * own (Pellorvane.dll's two listings, the registry library, COM creation and
 * the server's own steps) is a task that the worker performs.
 *
 * Isolated (the default), the worker is one child process, the probe started
 * again with an internal argument.  It runs task after task and answers each
 * through a section of shared memory, never on its stdout or stderr, which
 * the probe captures.  A child that crashes, exits, hangs past the time
 * limit or gives an answer that does not check out is ended; the task's
 * record says how, and the next task starts a new child.  In-process
 * (--in-process), the probe performs the tasks itself, as a host would.
 */
#ifndef PELLORVANE_PROBE_WORKER_H
#define PELLORVANE_PROBE_WORKER_H

#include "probe_calls.h"
#include "probe_options.h"
#include "probe_records.h"

enum WorkerTask
{
    TASK_READY,     /* the child's first answer: the library is loaded */
    TASK_LISTING,   /* request.listing: which one */
    TASK_ENUMERATE, /* request.listing: which category; the worker keeps the identifiers */
    TASK_COMPONENT, /* request.index of the last enumeration: a decoder's properties */
    TASK_ENCODER,   /* request.index: an encoder's property, and its filter created as the library does */
    TASK_STEPS,     /* request.clsid: the server's own steps with request.server_file */
};

struct WorkerRequest
{
    UINT32 task;
    UINT32 listing; /* ProbeListingKind */
    UINT32 index;
    CLSID clsid;
    bool has_server_file;
    WCHAR server_file[PROBE_PATH_CHARS];
};

struct EnumerationAnswer
{
    LONG result;
    UINT32 count;
};

struct WorkerAnswer
{
    ListingResult listing;
    EnumerationAnswer enumeration;
    ComponentReading component;
    TrialResult trial;
    /* TASK_ENCODER that did not return: the reading was made before creation began, and is valid. */
    bool component_read;
};

struct WorkerChild;

struct Worker
{
    bool isolated;
    unsigned timeout_seconds;
    bool bind_registry;
    ProbeLibrary library;  /* in-process only */
    WorkerChild *child;    /* isolated: the running child, or NULL until the next task */
    UINT32 generation;     /* counts the children started: a new one knows no enumeration */
    UINT32 sequence;
    HANDLE capture;        /* in-process: where stdout goes while a task runs */
    LONGLONG output_end;   /* in-process: of what the capture held after the last task */
    const char *doing;     /* in-process: what the probe is doing, for a crash's message */
};

/* Loads the library (in a first child, or here) and returns PROBE_EXIT_OK, or an exit code after a message. */
int StartWorker(const ProbeOptions &options, Worker *worker);

/* Performs one task.  *end says how it ended; *answer is valid only when it returned. */
void RunTask(Worker *worker, const WorkerRequest &request, WorkerAnswer *answer, CallEnd *end);

void StopWorker(Worker *worker);

/* The probe run as its worker child (PROBE_QUERY_WORKER): never returns. */
int RunWorkerChild(const ProbeOptions &options);

/* In-process, the probe's own stdout goes here while tasks run, so that only the report reaches it. */
FILE *ReportStream(void);

#endif
