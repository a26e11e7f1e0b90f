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
    PROBE_KEPT_OUTPUT_UNITS = 2 * 1024 * 1024, /* of all calls' output, kept in the report's TextStore */
    PROBE_GUARD_BYTES = 65536,    /* the guard after each buffer handed to the registry library (probe_guard.h) */
};

/*
 * The texts that records point to, kept for the report's whole life: what
 * calls printed and the server paths.  They lie one after another in
 * blocks, so that a record holds a pointer, and one that printed nothing
 * holds nothing; records with room for the most of each took 17 KB a
 * component.  KeepText allocates the blocks, FreeTextStore frees them all.
 */
struct TextBlock;
struct TextStore
{
    TextBlock *blocks;   /* the newest first */
    UINT32 output_units; /* of output kept so far, at most PROBE_KEPT_OUTPUT_UNITS */
};

/* A terminated copy of length units of text, kept in the store; NULL when no memory is left for it. */
const WCHAR *KeepText(TextStore *store, const WCHAR *text, size_t length);

void FreeTextStore(TextStore *store);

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
    const WCHAR *output;       /* its first PROBE_OUTPUT_BYTES bytes, decoded as UTF-8, terminated, in the
                                * report's TextStore; NULL when it wrote nothing */
    bool output_dropped;       /* it wrote output that the store, holding PROBE_KEPT_OUTPUT_UNITS, had no room for */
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

struct TrialEffects; /* below, with the trials */

struct ListingRecord
{
    ProbeListingKind kind;
    bool failed; /* ListingFailed: exit code 5 */
    CallEnd end;
    ListingResult call; /* its milliseconds are the call's, or the child's when it did not return */
    /* What the listing's calls left changed in the process, whichever filter did it, or NULL when nothing:
     * WalkListing allocates it only then, and FreeReportRecords frees it. */
    TrialEffects *effects;
};

/* One property read as the library makes it, with whatever came back. */
struct PropertyReading
{
    tagQXINTRFCRESULT result;
    tagQXVALUETYPE type;
    UINT32 written;
    bool is_text; /* the library's ReadTextProperty gave true: the library merges value */
    UINT32 bytes_past; /* bytes after the buffer that the read changed, as far as the guard reaches */
    WCHAR value[VALUE_BUFFER_CHARS];
};

/* What the fill call of an enumeration did to the identifier array it was handed, as the guard after it saw. */
struct FillCheck
{
    UINT32 capacity;   /* identifiers the array holds: what the count call gave */
    UINT32 filled;     /* the count the fill call left */
    UINT32 bytes_past; /* bytes after the array that it changed, as far as the guard reaches */
};

/* One category as the probe enumerated it, and the list it recreated. */
struct CategoryRecord
{
    ProbeListingKind kind; /* decoders for the playback listing, encoders for the encoder listing */
    CallEnd end;       /* of the enumeration */
    LONG enumeration_result;
    UINT32 count;
    FillCheck fill;    /* of the first enumeration */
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
    /* Each at most PROBE_PATH_CHARS - 1 units, terminated, in the report's TextStore; with has_path, never NULL. */
    const WCHAR *registered;             /* the path as registered */
    const WCHAR *expanded;               /* unquoted, expanded, and for a bare name the file the search found */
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

/* ---- What a trial changed in the process that a host relies on ---- */

/* A state of the process, checked before and after each creation trial. */
enum SideEffectState
{
    STATE_COM,         /* the calling thread's apartment: before and after are ApartmentKinds */
    STATE_DIRECTORY,   /* the current directory: TrialEffects::directory */
    STATE_PATH,        /* the PATH variable: TrialEffects::path */
    STATE_X87_CONTROL, /* the x87 control word */
    STATE_MXCSR,       /* MXCSR without its sticky exception flags, which any arithmetic sets */
    STATE_LOCALE,      /* the thread's locale, an LCID */
    STATE_ERROR_MODE,  /* the process's error mode */
    STATE_HEAP,        /* the process heap passed HeapValidate before and fails it after */
    STATE_HANDLE,      /* a handle that the process held was closed: before is its HandleRole, after its value */
    STATE_COUNT
};

enum ApartmentKind
{
    APARTMENT_NONE, /* COM is not initialised on the thread */
    APARTMENT_STA,
    APARTMENT_MAIN_STA,
    APARTMENT_MTA,
    APARTMENT_IMPLICIT_MTA, /* not initialised, but another thread keeps the MTA */
    APARTMENT_NEUTRAL,
    APARTMENT_OTHER,
    APARTMENT_KIND_COUNT
};

/* The handles whose closing is checked: the standard ones and the worker child's own. */
enum HandleRole
{
    HANDLE_STANDARD_INPUT,
    HANDLE_STANDARD_OUTPUT,
    HANDLE_STANDARD_ERROR,
    HANDLE_CHANNEL_SECTION,
    HANDLE_REQUEST_EVENT,
    HANDLE_ANSWER_EVENT,
    HANDLE_ROLE_COUNT
};

struct SideEffect
{
    UINT32 state; /* SideEffectState */
    UINT32 before;
    UINT32 after;
};

enum
{
    PROBE_SIDE_EFFECTS = 14,      /* every state but handles once (8), and every handle (HANDLE_ROLE_COUNT) */
    PROBE_EFFECT_TEXT_CHARS = 260, /* of each side of a text that changed */
};

/* A text state that changed, from the start of the entry where the two first differ (PATH's are long). */
struct TextChange
{
    UINT32 length_before; /* whole lengths, in units */
    UINT32 length_after;
    UINT32 from;          /* units of both that are left out before the excerpts */
    WCHAR before[PROBE_EFFECT_TEXT_CHARS + 1];
    WCHAR after[PROBE_EFFECT_TEXT_CHARS + 1];
};

static_assert(PROBE_SIDE_EFFECTS == static_cast<int>(STATE_HANDLE) + static_cast<int>(HANDLE_ROLE_COUNT),
              "room for every state once and every handle");

/* What one trial changed, in the order of enum SideEffectState. */
struct TrialEffects
{
    UINT32 count;
    SideEffect effects[PROBE_SIDE_EFFECTS];
    TextChange directory; /* with a STATE_DIRECTORY effect */
    TextChange path;      /* with a STATE_PATH effect */
};

/* The trial that left a state of the process changed. */
struct StateCulprit
{
    GUID component;
    CLSID clsid;
};

/* The last trials of the same process that changed the directory and PATH, for TrialResult::changed_states. */
struct SearchCulprits
{
    StateCulprit directory;
    StateCulprit path;
};

enum
{
    PROBE_SEARCH_STATES = (1u << STATE_DIRECTORY) | (1u << STATE_PATH), /* the states the loader searches by */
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
    /* COM was no longer initialised on the thread when creation began: an earlier trial of the same process
     * uninitialised it, as a host's listing would have it too.  That trial's component and class, when known. */
    bool began_without_com;
    bool com_culprit_known;
    GUID com_culprit_component;
    CLSID com_culprit_class;
    /* The current directory and PATH, through which the loader finds a server and what it imports, as earlier
     * trials of the same process left them: bits 1 << STATE_DIRECTORY and 1 << STATE_PATH.  Who changed them
     * comes beside, in SearchCulprits. */
    UINT32 changed_states;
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
    DWORD retry_exception; /* retry_outcome CALL_CRASHED */
    DWORD retry_exit_code; /* retry_outcome CALL_EXITED */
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
    CAUSE_COM_UNINITIALISED, /* an earlier filter uninitialised COM on the thread: the DLL's creation fails too */
    CAUSE_NO_IBASEFILTER,
    CAUSE_NOT_REGISTERED,
    CAUSE_REGISTERED_64_BIT_ONLY,
    CAUSE_NO_SERVER,
    CAUSE_SERVER_PATH_TOO_LONG,
    CAUSE_SERVER_MISSING,
    CAUSE_SERVER_NOT_32_BIT,
    CAUSE_SEARCH_CHANGED, /* an earlier filter changed the directory or PATH the loader needs: the DLL fails too */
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
    /* What the trial changed in the process, or NULL when nothing: the walk allocates it only then, and
     * FreeReportRecords frees it. */
    TrialEffects *effects;
    /* With cause search-changed, who changed the directory and PATH, or NULL: the walk allocates it only then,
     * and FreeReportRecords frees it. */
    SearchCulprits *changed_by;
};

/* ---- Crashes that need company ---- */

enum
{
    PROBE_COMPANY_LISTED = 16,        /* identifiers of the company kept; company_count may say more */
    PROBE_COMPANY_MAX_CHILDREN = 40,  /* child processes one search may start */
    PROBE_COMPANY_MAX_SECONDS = 120,  /* no try of a search starts later than this, nor a creation within one */
};

enum CompanySearch
{
    COMPANY_NOT_SOUGHT,
    COMPANY_FOUND,     /* the culprit fails after the company's creations, and not alone */
    COMPANY_ALONE,     /* repeated alone in a fresh child, the culprit fails too */
    COMPANY_NOT_FOUND, /* no repeated sequence failed: no culprit */
};

/*
 * When the encoder listing did not return but every trial did, the creations
 * are repeated in the listing's order in one fresh child, up to the one at
 * which that sequence fails (the culprit); when a trial crashed only after
 * the earlier ones, that trial is the culprit.  The earlier creations are
 * then narrowed, each try in a fresh child, to the fewest after which the
 * culprit still fails (its company).
 */
struct CompanyRecord
{
    CompanySearch search;
    bool replayed;   /* the sequence was repeated because the listing did not return */
    UINT32 culprit;  /* index in the encoder records; COMPANY_FOUND and COMPANY_ALONE */
    CallOutcome outcome; /* how the culprit's creation ended in company */
    DWORD exception;
    DWORD exit_code;
    UINT32 company_count;
    UINT32 company[PROBE_COMPANY_LISTED]; /* indices in the encoder records, in the listing's order */
    bool narrowed;   /* no one of the company can be left out; false when a bound ended the search first */
    UINT32 children; /* child processes the search started */
    double milliseconds;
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
    CompanyRecord company; /* of the encoder category */
    TextStore texts; /* what the records' outputs and paths point to */
};

/* ---- Verdicts, each decided here once ---- */

/* The listing failed, broke the library's contract, or did not return. */
bool ListingFailed(const ListingRecord &listing);

/* The encoder listing creates filters: when it does not return, a component may be why. */
bool ListingRunsOutsideCode(ProbeListingKind kind);

/* Whether the recreated list can be compared with the listing's, and agrees: every call returned and both
 * lists were made.  Call after the category's walk. */
void DecideAgreement(ProbeReport *report, ProbeListingKind kind);

/* Some component of the category has a read or a trial that ended as outcome: the text may point at it. */
bool AnyComponentMarked(const ProbeReport &report, ProbeListingKind kind, CallOutcome outcome);

/* The exit code of a run: a failed listing, else an explanation that disagrees, else PROBE_EXIT_OK. */
int ReportExitCode(const ProbeReport &report);

/* The exit code of --can-play or --can-encode NAME over its listing. */
int QueryExitCode(const ListingRecord &listing, LPCWSTR format_name);

/* The registry library wrote past a buffer it was handed, or said it wrote more than the buffer holds. */
bool ReadingOverran(const PropertyReading &reading);
bool FillOverran(const FillCheck &fill);
/* Identifiers, whole or in part, that a fill call wrote past its array. */
UINT32 IdentifiersPast(const FillCheck &fill);

/* Some buffer the walk of kind's category handed the registry library was overrun: the listing's, handed the same
 * library, may have been too. */
bool RegistryOverran(const ProbeReport &report, ProbeListingKind kind);

/* COM gave the filter: the trial returned, with the instance pointer set. */
bool TrialCreated(const CreationTrial &trial);

/* The time that counts for a trial: the call's own, or the child's when it did not return. */
double TrialMilliseconds(const CreationTrial &trial);

const ListingRecord &ListingOf(const ProbeReport &report, ProbeListingKind kind);
const CategoryRecord &CategoryOf(const ProbeReport &report, ProbeListingKind kind);

/* The server file that the step-by-step road may load: an existing i386 PE of the 32-bit view, else NULL. */
LPCWSTR LoadableServerFile(const ServerFacts &server);

/* Keeps length units of output that a call wrote in the store, as end's output, truncated as the call's was;
 * output that the store has no room for is dropped whole. */
void KeepOutput(TextStore *store, const WCHAR *output, UINT32 length, bool truncated, CallEnd *end);

/* Adds what the call wrote to what *to holds, as far as PROBE_OUTPUT_BYTES of UTF-8 reach; the rest is marked
 * truncated. */
void AppendOutput(TextStore *store, CallEnd *to, const CallEnd &from);

/* A call end of a call that returned in the probe's own process. */
void SetReturnedHere(CallEnd *end);

/* ---- Answers from a child, checked before anything reads them ---- */

/* Each is true when every field holds a value its type allows: flags 0 or 1, enumerations in range, lengths
 * within their arrays and texts terminated within them.  A record that is not is never rendered. */
bool IsValidListingResult(const ListingResult &call);
bool IsValidComponentReading(const ComponentReading &reading, bool decoder);
bool IsValidTrialResult(const TrialResult &call);
bool IsValidTrialEffects(const TrialEffects &effects);
bool IsValidFillCheck(const FillCheck &fill);

#endif
