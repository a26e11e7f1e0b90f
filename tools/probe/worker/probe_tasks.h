/*
 * The worker's tasks, wherever they run: in the child, or in the probe's own
 * process with --in-process.  Each calls code that is not the probe's.
 */
#ifndef PELLORVANE_PROBE_TASKS_H
#define PELLORVANE_PROBE_TASKS_H

#include "worker/probe_calls.h"
#include "worker/probe_channel.h"
#include "worker/probe_effects.h"

/* What the tasks keep from one to the next. */
struct TaskState
{
    ComponentList enumerated; /* the identifiers of the last enumeration, for the component tasks */
    bool com_initialised;
    WorkerChannel *publish_to; /* in the child: where an encoder's reading goes before creation; else NULL */
    HANDLE own_handles[3];     /* in the child: its channel's section and events, whose closing is named (NULL: not) */
    EffectWatch *watch;        /* taken at the first trial, released by EndTasks; NULL: no memory for it */
    bool watch_tried;
    /* The last trial that left COM uninitialised on the thread: the trials after it name it. */
    bool com_culprit_known;
    GUID com_culprit_component;
    CLSID com_culprit_class;
    /* The trials that last changed the directory and PATH (bits of TrialResult::changed_states). */
    UINT32 changed_states;
    SearchCulprits changed_by;
    /* What the running request published there, which the child writes again if foreign code overwrote it. */
    bool published_identifier;
    bool published_reading;
};

/* The answer to one request into *answer, whatever the request holds. */
void PerformTask(TaskState *state, const ProbeLibrary &library, const WorkerRequest &request, WorkerAnswer *answer);

/* Writes out what foreign code left in the buffers of the C runtimes loaded here (the system's msvcrt and the
 * universal one), which a child that is ended would lose. */
void FlushForeignRuntimes(void);

/* Releases the enumeration and the apartment the tasks took. */
void EndTasks(TaskState *state);

#endif
