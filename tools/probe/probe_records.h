/*
 * What the probe learns, as plain records: one per listing call, one per
 * category walk and one per component.  The walk fills them from the machine;
 * rendering turns them into text or JSON.  Nothing here needs Windows, so the
 * records and the diagnosis build natively for their unit tests.
 */
#ifndef PELLORVANE_PROBE_RECORDS_H
#define PELLORVANE_PROBE_RECORDS_H

#include "pellorvane_internal.h"
#include "qxintrfu.h"

enum
{
    PROBE_PATH_CHARS = 1024,   /* a server path as registered or expanded */
    PROBE_NAME_CHARS = 260,    /* a DLL name from an import table */
    PROBE_MESSAGE_CHARS = 256, /* a system message */
    PROBE_THREADING_CHARS = 32,
};

/* How a call that may run in a child process ended. */
enum CallOutcome
{
    CALL_RETURNED,
    CALL_CRASHED,   /* ended by an exception (or without an answer): exception holds the code */
    CALL_TIMED_OUT, /* did not return within the time limit and was ended */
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
    const char *function; /* the exported name */
    const char *key;      /* "playback" or "encoder" */
    bool isolated;
    CallOutcome outcome;
    DWORD exception;
    unsigned timeout_seconds;
    ListingResult call;
};

/* One property read as the library makes it, with whatever came back. */
struct PropertyReading
{
    tagQXINTRFCRESULT result;
    tagQXVALUETYPE type;
    UINT32 written;
    bool is_text; /* result 0 and type 2: the library merges value */
    WCHAR value[VALUE_BUFFER_CHARS];
};

/* One category as the probe enumerated it, and the list it recreated. */
struct CategoryRecord
{
    const char *title; /* "Decoders" or "Encoders" */
    LPCWSTR category;
    LONG enumeration_result;
    UINT32 count;
    WCHAR recreated[FORMAT_LIST_CHARS];
};

struct DecoderRecord
{
    GUID identifier;
    PropertyReading media_format;
    PropertyReading media_format_ex;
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
    WCHAR registered[PROBE_PATH_CHARS];  /* the path as registered */
    WCHAR expanded[PROBE_PATH_CHARS];    /* expanded, and for a bare name the file the search found */
    bool exists;
    ServerMachine machine;
    unsigned machine_code;
    bool has_threading_model;
    WCHAR threading_model[PROBE_THREADING_CHARS];
    WCHAR missing_import[PROBE_NAME_CHARS]; /* the first imported DLL found nowhere, or empty */
    bool is_directory;
    DWORD open_error; /* 0, or why the file could not be opened or read */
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
    double milliseconds;
    ServerStep failed_step;
    DWORD load_error;
    WCHAR load_message[PROBE_MESSAGE_CHARS];
    HRESULT step_status;
};

struct CreationTrial
{
    CLSID clsid;
    const WCHAR *table_row; /* the encoder class table's format, or NULL: the component's own class */
    bool isolated;
    CallOutcome outcome;
    DWORD exception;
    unsigned timeout_seconds;
    double child_milliseconds; /* wall time of a child that crashed or timed out */
    TrialResult call;
};

/* Why a component's filter was, or was not, created: the first that applies, in this order. */
enum Cause
{
    CAUSE_CREATED,
    CAUSE_NOT_REGISTERED,
    CAUSE_REGISTERED_64_BIT_ONLY,
    CAUSE_NO_SERVER,
    CAUSE_SERVER_MISSING,
    CAUSE_SERVER_NOT_32_BIT,
    CAUSE_SERVER_NOT_LOADABLE,
    CAUSE_NO_CLASS_OBJECT,
    CAUSE_CREATION_FAILED,
    CAUSE_NO_IBASEFILTER,
    CAUSE_CRASHED,
    CAUSE_TIMED_OUT,
};

struct EncoderRecord
{
    GUID identifier;
    PropertyReading media_format;
    bool tried; /* a text "Media Format" was read, so creation was tried */
    CreationTrial trial;
    ServerFacts server;
    Cause cause;
};

Cause DecideCause(const ServerFacts &server, const CreationTrial &trial);

/* The cause's code in the output: "created", "not-registered", ... */
const char *CauseCode(Cause cause);

/* The server file that the step-by-step road may load: an existing i386 PE of the 32-bit view, else NULL. */
LPCWSTR LoadableServerFile(const ServerFacts &server);

#endif
