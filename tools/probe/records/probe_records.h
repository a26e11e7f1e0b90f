/*
 * What the probe learns, as plain records: one per listing call, one per
 * category walk and one per component.  The walk fills them from the machine
 * and decides, with the functions here, what they mean (a listing failed, a
 * category agrees, a filter was created, which exit code); rendering only
 * shows them as text or JSON.  Nothing here needs Windows, so the records and
 * the verdicts build natively for their unit tests.
 */
#ifndef PELLORVANE_PROBE_RECORDS_H
#define PELLORVANE_PROBE_RECORDS_H

#include "pellorvane_internal.h"
#include "options/probe_options.h"
#include "qxintrfu.h"

enum
{
    PROBE_PATH_CHARS = 2048,      /* a server path as registered or expanded; longer ones are cut (path_length) */
    PROBE_COM_PATH_CHARS = 260,   /* COM reads a server path into MAX_PATH units, terminator included */
    PROBE_NAME_CHARS = 260,       /* a DLL or function name from an import table */
    PROBE_MESSAGE_CHARS = 256,    /* a system message */
    PROBE_THREADING_CHARS = 256,  /* a ThreadingModel; longer ones are cut and marked */
    PROBE_OUTPUT_BYTES = 4096,    /* what a child wrote to its stdout and stderr during one call, kept */
};

/* How a call ended.  Only a child process can end otherwise than by returning. */
enum CallOutcome
{
    CALL_RETURNED,
    CALL_CRASHED,   /* ended by an exception: exception holds the code */
    CALL_EXITED,    /* the process ended itself (ExitProcess, abort) or gave a bad answer: exit_code */
    CALL_TIMED_OUT, /* did not return within the time limit and was ended */
    CALL_BROKE_CHANNEL, /* the call broke the child's channel to the probe: channel_break says how */
};

/* How a child's process ended itself (CALL_EXITED). */
enum ExitWay
{
    EXIT_WAY_EXIT_PROCESS, /* ExitProcess or abort: the process's exit notifications ran */
    EXIT_WAY_TERMINATED,   /* TerminateProcess: ended without them */
};

/* How a call broke the channel (CALL_BROKE_CHANNEL). */
enum ChannelBreak
{
    CHANNEL_BREAK_HANDLES,      /* the channel's handles in the child were closed or replaced */
    CHANNEL_BREAK_MEMORY,       /* the channel's memory in the child was overwritten or unmapped */
    CHANNEL_BREAK_THREAD_ENDED, /* the thread that serves the channel ended (ExitThread): exit_code is its code */
};

/* Where a call that timed out spent its time, when the probe knows better than "in the call". */
enum TimeoutPlace
{
    TIMEOUT_IN_CALL,
    TIMEOUT_IN_LOADER, /* the calling thread was in the loader: a DLL's DllMain, as it was loaded */
    TIMEOUT_IN_COUNT,  /* a listing: the enumeration that sets its limit, made just before it; not called */
};

/* How a call that ran in a child ended, and what the child printed meanwhile. */
struct CallEnd
{
    CallOutcome outcome;
    DWORD exception;           /* CALL_CRASHED */
    DWORD exit_code;           /* CALL_EXITED; CALL_BROKE_CHANNEL when the thread ended */
    bool bad_answer;           /* CALL_CRASHED: the child answered, but not with a valid record */
    ExitWay exit_way;          /* CALL_EXITED */
    ChannelBreak channel_break; /* CALL_BROKE_CHANNEL */
    TimeoutPlace timeout_place; /* CALL_TIMED_OUT */
    unsigned timeout_seconds;
    double milliseconds;       /* wall time of the call in the child, as the parent saw it */
    UINT32 output_length;      /* units of output */
    bool output_truncated;     /* the child wrote more than PROBE_OUTPUT_BYTES */
    WCHAR output[PROBE_OUTPUT_BYTES + 1]; /* its first PROBE_OUTPUT_BYTES bytes, decoded as UTF-8 */
};

/* How a listing broke the library's contract although it was called. */
enum ListingFault
{
    LISTING_FAULT_NONE,
    LISTING_FAULT_WROTE_ON_FAILURE,
    LISTING_FAULT_NO_LIST,
    LISTING_FAULT_UNTERMINATED,
};

/* What one listing call gave: in the probe, or sent back by a child. */
struct ListingResult
{
    LONG result;
    bool has_list;
    UINT32 length; /* units of list, at most FORMAT_LIST_CHARS */
    ListingFault fault;
    double milliseconds;
    WCHAR list[FORMAT_LIST_CHARS]; /* a copy of the list; the library's block is freed at once */
};

struct ListingRecord
{
    ProbeListingKind kind;
    bool failed; /* ListingFailed: exit code 5 */
    CallEnd end;
    ListingResult call; /* its milliseconds are the call's, or the child's when it did not return */
};

/* One property read as the library makes it, with whatever came back. */
struct PropertyReading
{
    tagQXINTRFCRESULT result;
    tagQXVALUETYPE type;
    UINT32 written;
    bool is_text; /* the library's ReadTextProperty gave true: the library merges value */
    WCHAR value[VALUE_BUFFER_CHARS];
};

/* One category as the probe enumerated it, and the list it recreated. */
struct CategoryRecord
{
    ProbeListingKind kind; /* decoders for the playback listing, encoders for the encoder listing */
    CallEnd end;       /* of the enumeration */
    LONG enumeration_result;
    UINT32 count;
    UINT32 walked;     /* components reached; less than count when a new child enumerated otherwise */
    WCHAR recreated[FORMAT_LIST_CHARS];
    bool comparable;   /* both lists were made: the recreated one says something (DecideAgreement) */
    bool agrees;
    double facts_milliseconds; /* encoders: spent gathering the server facts, in all */
};

/* One component's properties, read in one call of the registry library. */
struct ComponentReading
{
    GUID identifier;
    PropertyReading media_format;
    PropertyReading media_format_ex; /* decoders only */
};

struct DecoderRecord
{
    CallEnd end; /* of reading the properties */
    ComponentReading reading;
    bool identified; /* reading.identifier is the component's, even when the reading did not return */
};

/* ---- The encoder creation test and its diagnosis ---- */

enum RegistryView
{
    VIEW_NONE, /* no class key in either view */
    VIEW_32_BIT,
    VIEW_64_BIT,
};

enum ServerMachine
{
    MACHINE_UNKNOWN, /* no file to look at */
    MACHINE_X86,
    MACHINE_X64,
    MACHINE_ARM64,
    MACHINE_ARM,
    MACHINE_OTHER, /* a PE file for another machine: machine_code */
    MACHINE_NOT_PE,
};

/* What the registry and the server file say about a class; nothing of the server runs. */
struct ServerFacts
{
    RegistryView view;
    bool has_path;                       /* InprocServer32 names a server */
    DWORD path_type;                     /* REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ (its first string) */
    WCHAR registered[PROBE_PATH_CHARS];  /* the path as registered */
    WCHAR expanded[PROBE_PATH_CHARS];    /* unquoted, expanded, and for a bare name the file the search found */
    UINT32 path_length;                  /* units of the path as COM reads it, even beyond PROBE_PATH_CHARS */
    bool path_too_long;                  /* path_length does not fit COM's buffer */
    bool exists;
    bool is_directory;
    DWORD open_error; /* 0, or why the file could not be opened or read */
    ServerMachine machine;
    unsigned machine_code;
    bool has_threading_model;
    bool threading_model_truncated;
    WCHAR threading_model[PROBE_THREADING_CHARS];
    WCHAR missing_import[PROBE_NAME_CHARS]; /* the first imported DLL found nowhere, or empty */
    WCHAR missing_function[PROBE_NAME_CHARS]; /* with missing_import: the imported function that DLL does not export */
};

/* The server's own road to a filter, tried step by step when COM's creation fails. */
enum ServerStep
{
    STEP_NOT_TRIED,
    STEP_LOAD,         /* LoadLibrary failed: load_error */
    STEP_ENTRY,        /* no DllGetClassObject */
    STEP_CLASS_OBJECT, /* DllGetClassObject failed: step_status */
    STEP_FACTORY,      /* IClassFactory::CreateInstance failed: step_status */
    STEP_INTERFACE,    /* the object gives no IBaseFilter: step_status */
    STEP_ALL_SUCCEEDED,
};

/* What one creation trial gave: in the probe, or sent back by a child. */
struct TrialResult
{
    HRESULT status; /* of CoCreateInstance */
    bool created;   /* the instance pointer was set, the library's own test */
    bool refused_filter;   /* created, but the object refuses IBaseFilter when it is asked for it again */
    HRESULT requery_status; /* with refused_filter: what that QueryInterface returned */
    double milliseconds;
    ServerStep failed_step;
    DWORD load_error;
    WCHAR load_message[PROBE_MESSAGE_CHARS];
    HRESULT step_status;
    bool step_null_pointer; /* the failed step returned success, but no pointer */
};

struct CreationTrial
{
    CLSID clsid;
    const WCHAR *table_row; /* the encoder class table's format, or NULL: the component's own class */
    CallEnd end;
    TrialResult call;
    /* A trial that crashed is tried once more, alone in a fresh child: how that ended.  The verdict stays the
     * first trial's. */
    bool retried_alone;
    CallOutcome retry_outcome;
};

/*
 * Why a component's filter was, or was not, created: one row each of the
 * cause table (probe_causes.h), in its order of precedence.
 */
enum Cause
{
    CAUSE_CRASHED,
    CAUSE_EXITED,
    CAUSE_TIMED_OUT,
    CAUSE_BROKE_CHANNEL,
    CAUSE_NOT_A_FILTER, /* COM created it with IBaseFilter, but the object is none: the DLL lists it all the same */
    CAUSE_CREATED,
    CAUSE_NO_IBASEFILTER,
    CAUSE_NOT_REGISTERED,
    CAUSE_REGISTERED_64_BIT_ONLY,
    CAUSE_NO_SERVER,
    CAUSE_SERVER_PATH_TOO_LONG,
    CAUSE_SERVER_MISSING,
    CAUSE_SERVER_NOT_32_BIT,
    CAUSE_SERVER_NOT_LOADABLE,
    CAUSE_NO_CLASS_OBJECT,
    CAUSE_CREATION_FAILED,
    CAUSE_COUNT
};

struct EncoderRecord
{
    CallEnd read_end; /* of reading the property */
    ComponentReading reading;
    bool identified; /* reading.identifier is the component's, even when the reading did not return */
    bool tried; /* a text "Media Format" was read, so creation was tried */
    CreationTrial trial;
    ServerFacts server;
    Cause cause;
};

/* Everything one run of the probe found, gathered before anything is rendered. */
struct ProbeReport
{
    bool isolated; /* every call ran in a worker child, which tells how it ended */
    CallEnd between_calls; /* its output only: what the worker's side wrote while no call ran */
    ListingRecord playback;
    ListingRecord encoder;
    bool explained; /* the categories were walked */
    CategoryRecord decoders;
    CategoryRecord encoders;
    DecoderRecord *decoder_records; /* decoders.walked of them */
    EncoderRecord *encoder_records; /* encoders.walked of them */
};

/* ---- Verdicts, each decided here once ---- */

/* The listing failed, broke the library's contract, or did not return. */
bool ListingFailed(const ListingRecord &listing);

/* The encoder listing creates filters: when it does not return, a component may be why. */
bool ListingRunsOutsideCode(ProbeListingKind kind);

/* Whether the recreated list can be compared with the listing's, and agrees: every call returned and both
 * lists were made.  Call after the category's walk. */
void DecideAgreement(ProbeReport *report, ProbeListingKind kind);

/* The exit code of a run: a failed listing, else an explanation that disagrees, else PROBE_EXIT_OK. */
int ReportExitCode(const ProbeReport &report);

/* The exit code of --can-play or --can-encode NAME over its listing. */
int QueryExitCode(const ListingRecord &listing, LPCWSTR format_name);

/* COM gave the filter: the trial returned, with the instance pointer set. */
bool TrialCreated(const CreationTrial &trial);

/* The time that counts for a trial: the call's own, or the child's when it did not return. */
double TrialMilliseconds(const CreationTrial &trial);

const ListingRecord &ListingOf(const ProbeReport &report, ProbeListingKind kind);
const CategoryRecord &CategoryOf(const ProbeReport &report, ProbeListingKind kind);

/* The server file that the step-by-step road may load: an existing i386 PE of the 32-bit view, else NULL. */
LPCWSTR LoadableServerFile(const ServerFacts &server);

/* Adds what the call wrote to what *to holds, as far as PROBE_OUTPUT_BYTES of UTF-8 reach; the rest is marked
 * truncated. */
void AppendOutput(CallEnd *to, const CallEnd &from);

/* A call end of a call that returned in the probe's own process. */
void SetReturnedHere(CallEnd *end);

/* ---- Answers from a child, checked before anything reads them ---- */

/* Each is true when every field holds a value its type allows: flags 0 or 1, enumerations in range, lengths
 * within their arrays and texts terminated within them.  A record that is not is never rendered. */
bool IsValidListingResult(const ListingResult &call);
bool IsValidComponentReading(const ComponentReading &reading, bool decoder);
bool IsValidTrialResult(const TrialResult &call);

#endif
