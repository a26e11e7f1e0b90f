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
};

enum ProbeQuery
{
    PROBE_QUERY_LISTS,
    PROBE_QUERY_CAN_PLAY,
    PROBE_QUERY_CAN_ENCODE,
    PROBE_QUERY_HELP,
    PROBE_QUERY_VERSION,
    /* The probe run as its own child under --isolate: one listing call or one creation trial. */
    PROBE_QUERY_CHILD_LISTING,
    PROBE_QUERY_CHILD_TRIAL,
};

enum ProbeOutput
{
    PROBE_OUTPUT_LINES,
    PROBE_OUTPUT_RAW,
    PROBE_OUTPUT_JSON,
};

/* Which listing a child calls. */
enum ProbeListingKind
{
    PROBE_LISTING_PLAYBACK,
    PROBE_LISTING_ENCODER,
};

enum { PROBE_DEFAULT_TIMEOUT_SECONDS = 10, PROBE_MAX_TIMEOUT_SECONDS = 3600 };

struct ProbeOptions
{
    ProbeQuery query;
    ProbeOutput output;
    bool explain;
    LPCWSTR format_name; /* the NAME of --can-play / --can-encode, else NULL */
    LPCWSTR library_path; /* --dll PATH, else NULL: Pellorvane.dll beside the probe */
    bool isolate; /* --isolate: listings and creation trials in child processes */
    unsigned timeout_seconds; /* --timeout, or PROBE_DEFAULT_TIMEOUT_SECONDS */
    /* A child's task: the listing, or the class to create and the server file to try it with (or NULL). */
    ProbeListingKind child_listing;
    GUID child_class;
    LPCWSTR child_server;
};

enum ProbeArgumentProblem
{
    PROBE_ARGUMENTS_OK,
    PROBE_ARGUMENT_UNKNOWN,
    PROBE_ARGUMENT_MISSING_VALUE,
    PROBE_ARGUMENT_REPEATED,
    PROBE_ARGUMENT_CONFLICT,
    PROBE_ARGUMENT_BAD_VALUE,      /* the value after index is not one the option takes */
    PROBE_ARGUMENT_NEEDS_ISOLATE,  /* the option at index goes only with --isolate */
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
 * once.  --can-play/--can-encode take NAME and exclude the output options.
 * On failure *options is unspecified.  The strings stay owned by argv.
 *
 * The child forms are only ever written by the probe itself, as the whole
 * command line:
 *   --isolated-listing playback|encoder DLLPATH
 *   --isolated-trial {CLSID} [SERVERPATH]
 */
bool ParseProbeArguments(int argc, const WCHAR *const *argv, ProbeOptions *options,
                         ProbeArgumentError *error);

/* "pellorvane-probe: <what is wrong>" and a pointer to --help. */
void WriteArgumentError(FILE *out, const WCHAR *const *argv, const ProbeArgumentError &error);

extern const char probe_usage[];

/* The first argument of each child form. */
extern const char probe_child_listing_argument[];
extern const char probe_child_trial_argument[];

#endif
