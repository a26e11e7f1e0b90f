/*
 * The channel between the probe and its worker child: one section of shared
 * memory that holds the request, the answer, the reading of an encoder
 * published before its filter is created, and the record of a crash.  The
 * child runs foreign code, so the parent checks a copy of the channel with
 * the functions below before it reads anything in it.  Nothing here needs
 * Windows, so the checks build natively for their unit tests.
 */
#ifndef PELLORVANE_PROBE_CHANNEL_H
#define PELLORVANE_PROBE_CHANNEL_H

#include "options/probe_options.h"
#include "records/probe_records.h"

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
    FillCheck fill;
};

struct WorkerAnswer
{
    ListingResult listing;
    EnumerationAnswer enumeration;
    ComponentReading component;
    TrialResult trial;
    /* TASK_ENCODER that did not return: the reading was made before creation began, and is valid. */
    bool component_read;
    /* TASK_ENCODER: what the trial changed in the process; TASK_LISTING: what the listing's calls did. */
    TrialEffects effects;
    /* TASK_ENCODER: who left the directory and PATH as the trial found them (trial.changed_states). */
    SearchCulprits changed_by;
    /* TASK_COMPONENT or TASK_ENCODER that did not return: component.identifier is the component's, published
     * before its properties were read. */
    bool identified;
};

enum : UINT32
{
    CHANNEL_ANSWER_MAGIC = 0x50524f42, /* "PROB" */
    CHANNEL_CRASH_MAGIC = 0x43524153,  /* "CRAS" */
    CHANNEL_GUARD_MAGIC = 0x47554152,  /* "GUAR" */
    CHANNEL_BREAK_MAGIC = 0x42524b4e,  /* "BRKN" */
    CHANNEL_EXIT_MAGIC = 0x45584954,   /* "EXIT" */
    /* The child's exit code when it found its channel broken after a call: nothing of the call's is sent. */
    CHANNEL_BROKEN_EXIT_CODE = 0x50524f43, /* "PROC" */
};

struct WorkerChannel
{
    UINT32 head_guard; /* CHANNEL_GUARD_MAGIC, by the parent, and nobody writes it again; so is tail_guard */
    UINT32 request_sequence;
    WorkerRequest request;
    UINT32 answer_magic;
    UINT32 answer_sequence; /* the request answered; 0 for TASK_READY */
    UINT32 answer_task;
    WorkerAnswer answer;
    /* TASK_ENCODER: the request whose reading is in answer.component while creation runs. */
    UINT32 reading_sequence;
    /* Written by the child's exception filter before it ends the process. */
    UINT32 crash_magic;
    UINT32 crash_sequence;
    DWORD crash_code;
    /* TASK_COMPONENT, TASK_ENCODER: the component whose properties the request reads, before it reads them. */
    UINT32 identifier_sequence;
    GUID identifier;
    /* Written by the child when it found its channel broken after a call, before it ends itself. */
    UINT32 break_magic;
    UINT32 break_sequence;
    UINT32 break_how; /* ChannelBreak */
    /* Written as the child's process ends through ExitProcess or abort, which TerminateProcess skips. */
    UINT32 exit_magic;
    UINT32 exit_sequence;
    UINT32 tail_guard;
};

/* ---- The parent's checks, on its own copy of the channel ---- */

/* The guards of a new channel, before the child starts. */
void PrepareChannel(WorkerChannel *channel);

/* The child's first answer: it loaded the library and waits for requests. */
bool IsReadyAnswer(const WorkerChannel &copy);

/* The answer to request number sequence, of its task, with every field in range. */
bool IsAnswerTo(const WorkerChannel &copy, const WorkerRequest &request, UINT32 sequence);

/* An encoder's reading that the child published for request number sequence before creation began. */
bool HasReadingOf(const WorkerChannel &copy, UINT32 sequence);

/* The child's exception filter recorded a crash during request number sequence. */
bool HasCrashOf(const WorkerChannel &copy, UINT32 sequence);

/* The identifier of the component that request number sequence reads was published. */
bool HasIdentifierOf(const WorkerChannel &copy, UINT32 sequence);

/* The child found its channel broken after request number sequence: *how. */
bool HasBreakOf(const WorkerChannel &copy, UINT32 sequence, ChannelBreak *how);

/* The child's process ended through ExitProcess or abort while it served request number sequence. */
bool HasExitOf(const WorkerChannel &copy, UINT32 sequence);

/* ---- The child's checks, of the channel itself after foreign code ran ---- */

/* Guards and request as the parent wrote them for request number sequence, which the child copied. */
bool IsChannelIntact(const WorkerChannel &channel, const WorkerRequest &request, UINT32 sequence);

/* ---- The child's writes ---- */

void WriteAnswer(WorkerChannel *channel, UINT32 task, UINT32 sequence, const WorkerAnswer &answer);
void PublishReading(WorkerChannel *channel, const ComponentReading &reading);
void RecordCrash(WorkerChannel *channel, DWORD code);
void PublishIdentifier(WorkerChannel *channel, const GUID &identifier);
/* The channel as the parent left it for request number sequence, before RecordBreak: what foreign code
 * overwrote is written again from the child's own copies. */
void RestoreChannel(WorkerChannel *channel, const WorkerRequest &request, UINT32 sequence);
void RecordBreak(WorkerChannel *channel, UINT32 sequence, ChannelBreak how);
void RecordExit(WorkerChannel *channel);

#endif
