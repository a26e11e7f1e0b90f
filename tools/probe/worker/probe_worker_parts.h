/*
 * What the worker's files share among themselves; the rest of the probe
 * knows the worker through probe_worker.h alone.
 */
#ifndef PELLORVANE_PROBE_WORKER_PARTS_H
#define PELLORVANE_PROBE_WORKER_PARTS_H

#include "worker/probe_worker.h"

/* ---- The parent's side of the channel (probe_channel_parent.cpp) ---- */

/* Starts a child that loads worker->library.path; false (with *end saying how it ended, and its output) if it
 * never got ready.  *could_start is false when not even the process could be made (the reason is on stderr). */
bool StartChild(Worker *worker, CallEnd *end, bool *could_start);

/* Ends the child and everything it started, and frees what the probe held for it. */
void EndChild(Worker *worker);

void RunTaskInChild(Worker *worker, const WorkerRequest &request, WorkerAnswer *answer, CallEnd *end);

/* ---- In-process (probe_in_process.cpp) ---- */

int StartHere(const ProbeOptions &options, Worker *worker);
void RunTaskHere(Worker *worker, const WorkerRequest &request, WorkerAnswer *answer, CallEnd *end);
void StopHere(Worker *worker);

/* ---- What a call wrote (probe_capture.cpp) ---- */

/* What was written to capture since start into end's output: its first PROBE_OUTPUT_BYTES bytes, read
 * through the worker's scratch, decoded as UTF-8 and kept in its text store.  Returns where it ends. */
LONGLONG ReadCapturedOutput(Worker *worker, HANDLE capture, LONGLONG start, CallEnd *end);

double MillisecondsSince(const LARGE_INTEGER &start);

/* What was written to capture since *end_of_last_call, into the worker's between_calls. */
void KeepOutputBetweenCalls(Worker *worker, HANDLE capture, LONGLONG *end_of_last_call);

#endif
