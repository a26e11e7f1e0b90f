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
};

enum : UINT32
{
    CHANNEL_ANSWER_MAGIC = 0x50524f42, /* "PROB" */
    CHANNEL_CRASH_MAGIC = 0x43524153,  /* "CRAS" */
};

struct WorkerChannel
{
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
};

/* ---- The parent's checks, on its own copy of the channel ---- */

/* The child's first answer: it loaded the library and waits for requests. */
bool IsReadyAnswer(const WorkerChannel &copy);

/* The answer to request number sequence, of its task, with every field in range. */
bool IsAnswerTo(const WorkerChannel &copy, const WorkerRequest &request, UINT32 sequence);

/* An encoder's reading that the child published for request number sequence before creation began. */
bool HasReadingOf(const WorkerChannel &copy, UINT32 sequence);

/* The child's exception filter recorded a crash during request number sequence. */
bool HasCrashOf(const WorkerChannel &copy, UINT32 sequence);

/* ---- The child's writes ---- */

void WriteAnswer(WorkerChannel *channel, UINT32 task, UINT32 sequence, const WorkerAnswer &answer);
void PublishReading(WorkerChannel *channel, const ComponentReading &reading);
void RecordCrash(WorkerChannel *channel, DWORD code);

#endif
