/*
 * The probe's command line: what it is asked, and the exit codes it answers
 * with.  Nothing here needs Windows, so it builds natively for its unit tests.
 */
#ifndef PELLORVANE_PROBE_OPTIONS_H
#define PELLORVANE_PROBE_OPTIONS_H

#include <stdio.h>

#include "platform.h"

/* Exit codes; scripts can tell every failure apart from "not in the list" (1). */
enum ProbeExit
{
    PROBE_EXIT_OK = 0,
    PROBE_EXIT_NOT_LISTED = 1,
    PROBE_EXIT_USAGE = 2,
    PROBE_EXIT_NO_LIBRARY = 3,
    PROBE_EXIT_NO_REGISTRY = 4,
    PROBE_EXIT_LISTING_FAILED = 5,
    PROBE_EXIT_DISAGREES = 6,
    PROBE_EXIT_CRASHED = 7, /* --in-process only: the probe's own process crashed in a call */
};

enum ProbeQuery
{
    PROBE_QUERY_LISTS,
    PROBE_QUERY_CAN_PLAY,
    PROBE_QUERY_CAN_ENCODE,
    PROBE_QUERY_HELP,
    PROBE_QUERY_VERSION,
    /* The probe run as its own worker child: the tasks that run code which is not the probe's. */
    PROBE_QUERY_WORKER,
};

enum ProbeOutput
{
    PROBE_OUTPUT_LINES,
    PROBE_OUTPUT_RAW,
    PROBE_OUTPUT_JSON,
};

/* Which listing a task calls, or which category it walks. */
enum ProbeListingKind
{
    PROBE_LISTING_PLAYBACK,
    PROBE_LISTING_ENCODER,
};

enum
{
    PROBE_DEFAULT_TIMEOUT_SECONDS = 10,
    PROBE_MAX_TIMEOUT_SECONDS = 3600,
    /* A listing call makes, for every component that the enumeration reports, the calls that one trial makes
     * within its limit: by default its limit is one limit for the enumeration, one for each component, and this
     * much per component for the listing's own work, some twenty times what a healthy machine takes. */
    PROBE_LISTING_MS_PER_COMPONENT = 25,
    PROBE_MAX_LISTING_TIMEOUT_SECONDS = 86400,
};
/* A --scenario path and the .lists path made from it, terminator included. */
enum { PROBE_SCENARIO_PATH_CHARS = 32768 };

struct ProbeOptions
{
    ProbeQuery query;
    ProbeOutput output;
    bool explain;
    LPCWSTR format_name; /* the NAME of --can-play / --can-encode, else NULL */
    LPCWSTR library_path; /* --dll PATH, else NULL: Pellorvane.dll beside the probe */
    bool in_process; /* --in-process: every call in the probe's own process; else in a child */
    unsigned timeout_seconds; /* --timeout, or PROBE_DEFAULT_TIMEOUT_SECONDS: each call but the listings */
    unsigned listing_timeout_seconds; /* --listing-timeout, or 0: ListingTimeoutSeconds decides */
    LPCWSTR scenario_path; /* --scenario FILE.reg, else NULL: the walk written as a test-kit scenario */
    /* The worker child: whether it binds the registry library, and its section and two events. */
    bool worker_binds_registry;
    unsigned long worker_handles[3];
};

enum ProbeArgumentProblem
{
    PROBE_ARGUMENTS_OK,
    PROBE_ARGUMENT_UNKNOWN,
    PROBE_ARGUMENT_MISSING_VALUE,
    PROBE_ARGUMENT_REPEATED,
    PROBE_ARGUMENT_CONFLICT,
    PROBE_ARGUMENT_BAD_VALUE,      /* the value after index is not one the option takes */
};

/* Which argument is wrong, by its index in argv, and how; a conflict also
 * names the option it conflicts with (other_index, else 0). */
struct ProbeArgumentError
{
    ProbeArgumentProblem problem;
    int index;
    int other_index;
};

/*
 * Parses argv[1..argc-1].  Options may come in any order; each may be given
 * once.  --can-play/--can-encode take NAME and exclude the output options;
 * --scenario takes a name ending in .reg and excludes them too, and
 * --in-process.
 * On failure *options is unspecified.  The strings stay owned by argv.
 *
 * The worker form is only ever written by the probe itself, as the whole
 * command line:
 *   --worker DLLPATH bind|nobind SECTION REQUEST-EVENT ANSWER-EVENT
 * with the three inherited handles in decimal.
 */
bool ParseProbeArguments(int argc, const WCHAR *const *argv, ProbeOptions *options,
                         ProbeArgumentError *error);

/* The limit of a listing call over components components (as its category's enumeration reported them):
 * --listing-timeout when given, else --timeout for the enumeration and for each component, and
 * PROBE_LISTING_MS_PER_COMPONENT for each, at most PROBE_MAX_LISTING_TIMEOUT_SECONDS. */
unsigned ListingTimeoutSeconds(unsigned timeout_seconds, unsigned listing_timeout_seconds, UINT32 components);

/* "pellorvane-probe: <what is wrong>" and a pointer to --help. */
void WriteArgumentError(FILE *out, const WCHAR *const *argv, const ProbeArgumentError &error);

extern const char probe_usage[];

/* The first argument of the worker form. */
extern const char probe_worker_argument[];

#endif
