/*
 * The state of the process that a host relies on, taken just before and
 * after each creation trial, and what the trial changed.  Nothing is put
 * back: a host lives on with what a filter left, and so do the trials after
 * it, so that their verdicts stay what the DLL does in a host.
 */
#ifndef PELLORVANE_PROBE_EFFECTS_H
#define PELLORVANE_PROBE_EFFECTS_H

#include "records/probe_records.h"

enum { PROBE_STATE_TEXT_CHARS = 32768 }; /* the longest directory or variable the system keeps */

struct ProcessState
{
    UINT32 apartment; /* ApartmentKind */
    UINT32 x87_control;
    UINT32 mxcsr;
    UINT32 locale;
    UINT32 error_mode;
    UINT32 directory_length;
    UINT32 path_length;
    WCHAR directory[PROBE_STATE_TEXT_CHARS];
    WCHAR path[PROBE_STATE_TEXT_CHARS];
};

/* What the checks keep from one trial to the next. */
struct EffectWatch
{
    ProcessState before;
    ProcessState after;
    bool started;                      /* the handles and the heap were looked at once */
    HANDLE handles[HANDLE_ROLE_COUNT]; /* NULL: not held, or already named closed */
    bool heap_valid;                   /* the last HeapValidate's answer; once false, never asked again */
};

/* own: the worker child's channel handles (section, request and answer events), or NULL in-process. */
void TakeStateBefore(EffectWatch *watch, const HANDLE (&own)[3]);

/* What changed since TakeStateBefore, into *effects. */
void CompareStateAfter(EffectWatch *watch, TrialEffects *effects);

#endif
