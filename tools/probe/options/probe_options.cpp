/*
 * Turns the probe's command line into a ProbeOptions, or into a ProbeArgumentError that names the
 * offending argument by its index. ParseProbeArguments hands the worker form to its own strict
 * parser; otherwise it reads options one by one, noting in SeenOptions where each stood, and only
 * then checks which of them exclude each other. Parsing works on a local copy that reaches the
 * caller through Succeed alone. WriteArgumentError later turns the indexes back into text, so it
 * needs the same argv that was parsed.
 */
#include "options/probe_options.h"
#include "options/probe_scenario_path.h"
#include "text/probe_text.h"

// The limits, defaults and exit codes are written out here as plain text, so a change to the
// constants or to ProbeExit in the header must be repeated by hand.
const char probe_usage[] =
    "Usage: pellorvane-probe [--raw | --json] [--explain]\n"
    "                        [[--timeout SECONDS] [--listing-timeout SECONDS] | --in-process] [--dll PATH]\n"
    "       pellorvane-probe --can-play NAME | --can-encode NAME\n"
    "                        [[--timeout SECONDS] [--listing-timeout SECONDS] | --in-process] [--dll PATH]\n"
    "       pellorvane-probe --scenario FILE.reg [--timeout SECONDS] [--listing-timeout SECONDS] [--dll PATH]\n"
    "\n"
    "Loads Pellorvane.dll (beside the probe, or PATH) and prints the formats this\n"
    "machine can play back and encode to, one per line.\n"
    "\n"
    "  --raw               print each list as the library returned it\n"
    "  --json              print one JSON object (UTF-8)\n"
    "  --explain           also show every registered component, its \"Media Format\"\n"
    "                      values and, for encoders, the filter class tried, the\n"
    "                      creation result, its cost and the cause\n"
    "  --timeout SECONDS   end a call other than a listing that runs longer (1 to\n"
    "                      3600, default 10); the library, the registry library and\n"
    "                      the filters run in a child process, so that a crash or a\n"
    "                      hang there is a finding\n"
    "  --listing-timeout SECONDS\n"
    "                      end a listing call that runs longer (1 to 86400; default\n"
    "                      --timeout once, and --timeout and 25 ms for each component\n"
    "                      of its category: what its trials may take)\n"
    "  --in-process        run everything in the probe's own process, as a host does\n"
    "  --isolate           accepted for older scripts: isolation is the default\n"
    "  --can-play NAME     print nothing; exit 0 if NAME is an entry of the playback list\n"
    "  --can-encode NAME   print nothing; exit 0 if NAME is an entry of the encoder list\n"
    "  --scenario FILE.reg write this machine as a test-kit scenario: FILE.reg and\n"
    "                      FILE.lists (no file, user or machine names in them)\n"
    "  --dll PATH          load this Pellorvane.dll instead\n"
    "  --help, --version\n"
    "\n"
    "Exit codes: 0 done; 1 NAME not listed; 2 bad arguments; 3 Pellorvane.dll\n"
    "cannot be loaded; 4 QXIntrfu.dll cannot be loaded; 5 a listing failed, crashed,\n"
    "exited or timed out; 6 the explanation disagrees with the encoder or playback\n"
    "list; 7 with --in-process, the probe crashed in a call.\n";

// Recognised only as argv[1]; in a later place it is an unknown argument like any other.
const char probe_worker_argument[] = "--worker";

// Exact, case-sensitive comparison. The loop ends at the shorter text, and the last test then
// requires that both have ended, so "--js" does not pass for "--json".
static bool SameText(LPCWSTR text, const char *ascii)
{
    for (; *text && *ascii; ++text, ++ascii)
        if (*text != static_cast<WCHAR>(*ascii))
            return false;
    return !*text && !*ascii;
}

// Returns false in every case, so that a caller can record the error and leave in one statement,
// or use the call as the right side of an ||.
static bool Fail(ProbeArgumentError *error, ProbeArgumentProblem problem, int index, int other_index = 0)
{
    error->problem = problem;
    error->index = index;
    error->other_index = other_index;
    return false;
}

/* Records where an option that may be given once was seen. */
static bool SeenOnce(int *seen_at, int index, ProbeArgumentError *error)
{
    // Zero can stand for "not seen yet" because argv[0] is the program and options start at index
    // 1.
    if (*seen_at)
        return Fail(error, PROBE_ARGUMENT_REPEATED, index, *seen_at);
    *seen_at = index;
    return true;
}

/* A whole number of seconds from 1 to most, digits only. */
static bool ParseSeconds(LPCWSTR text, unsigned most, unsigned *seconds)
{
    unsigned value = 0;
    // An empty text has no digit to refuse in the loop, so it is turned away here.
    if (!*text)
        return false;
    for (; *text; ++text)
    {
        if (*text < '0' || *text > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(*text - '0');
        // Checking after each digit also rules out overflow: value never exceeds most before the
        // next multiplication, which for 86400 gives at most 864009. With a limit of 3600, "3601"
        // passes through 3, 36 and 360 and is refused at its last digit.
        if (value > most)
            return false;
    }
    // Catches "0" and "000"; leading zeros before another digit are accepted, so "007" is 7.
    if (value == 0)
        return false;
    *seconds = value;
    return true;
}

// Initialised by position, so the values must follow the order of the fields in ProbeOptions; a
// field added in the middle there needs its value in the same place here.
static const ProbeOptions default_options = {
    PROBE_QUERY_LISTS, PROBE_OUTPUT_LINES, false, NULL, NULL, false, PROBE_DEFAULT_TIMEOUT_SECONDS, 0, NULL,
    false, {0, 0, 0}};

unsigned ListingTimeoutSeconds(unsigned timeout_seconds, unsigned listing_timeout_seconds, UINT32 components)
{
    // An explicit limit is used as given; the parser has already held it to 1 to 86400, which
    // leaves 0 free to mean "not given".
    if (listing_timeout_seconds)
        return listing_timeout_seconds;
    /* A machine whose every call returns within its own trial's limit is never declared hung. */
    unsigned long long milliseconds = static_cast<unsigned long long>(components) * PROBE_LISTING_MS_PER_COMPONENT;
    // The extra one is the enumeration's own share, and the milliseconds are rounded up to whole
    // seconds. With a timeout of 10 and 40 components this is 41 * 10 + (1000 + 999) / 1000 = 411
    // seconds; with no components it is just 10.
    unsigned long long seconds = (static_cast<unsigned long long>(components) + 1) * timeout_seconds +
                                 (milliseconds + 999) / 1000;
    const unsigned most = PROBE_MAX_LISTING_TIMEOUT_SECONDS;
    // The sum is made in 64 bits and capped before it is narrowed, so that a huge component count
    // yields the maximum and not a wrapped, short limit.
    return seconds < most ? static_cast<unsigned>(seconds) : most;
}

// The one place where the caller's options are written; the error is reset as well, so that
// WriteArgumentError prints nothing for it.
static bool Succeed(const ProbeOptions &parsed, ProbeOptions *options, ProbeArgumentError *error)
{
    *options = parsed;
    error->problem = PROBE_ARGUMENTS_OK;
    error->index = 0;
    error->other_index = 0;
    return true;
}

// Decimal digits only, with no sign, blank or prefix; an empty text is refused.
static bool ParseHandle(LPCWSTR text, unsigned long *handle)
{
    unsigned long value = 0;
    if (!*text)
        return false;
    for (; *text; ++text)
    {
        if (*text < '0' || *text > '9' || value > 0xffffffffUL / 10)
            return false;
        value = value * 10 + static_cast<unsigned long>(*text - '0');
        if (value > 0xffffffffUL)
            return false;
    }
    *handle = value;
    return true;
}

/* The form the probe writes for its worker child; anything else in it is an unknown argument. */
static bool ParseWorkerArguments(int argc, const WCHAR *const *argv, ProbeOptions *options,
                                 ProbeArgumentError *error)
{
    ProbeOptions parsed = default_options;
    // The program name, the worker argument and its five values make seven. With too few, the
    // worker argument itself is reported as lacking a value; with too many, index 7 is the first
    // one in excess.
    if (argc != 7)
        return Fail(error, argc < 7 ? PROBE_ARGUMENT_MISSING_VALUE : PROBE_ARGUMENT_UNKNOWN, argc < 7 ? 1 : 7);
    parsed.library_path = argv[2];
    if (SameText(argv[3], "bind"))
        parsed.worker_binds_registry = true;
    else if (!SameText(argv[3], "nobind"))
        return Fail(error, PROBE_ARGUMENT_BAD_VALUE, 2);
    for (int i = 0; i < 3; ++i)
        if (!ParseHandle(argv[4 + i], &parsed.worker_handles[i]))
            return Fail(error, PROBE_ARGUMENT_BAD_VALUE, 3 + i);
    parsed.query = PROBE_QUERY_WORKER;
    return Succeed(parsed, options, error);
}

/* Where each option stands in argv, 0 while absent: for repeats, conflicts and the messages that name both. */
struct SeenOptions
{
    // The fields must start at zero, and int indexes rather than flags let a conflict report which
    // of two options came later.
    int help, version, raw, json, explain, library, can, isolate, timeout, listing_timeout, in_process, scenario;
};

/* Option i's value, argv[i + 1], the first time the option is met. */
static bool TakeValue(int argc, int i, int *seen_at, ProbeArgumentError *error)
{
    if (!SeenOnce(seen_at, i, error))
        return false;
    // Whatever follows is taken as the value, even when it looks like an option: in "--dll --json"
    // the path is "--json".
    return i + 1 < argc || Fail(error, PROBE_ARGUMENT_MISSING_VALUE, i);
}

/* The options that take a value: argv[*i + 1] is read into parsed and *i moves past it. */
static bool ReadValueOption(int argc, const WCHAR *const *argv, int *i, SeenOptions *seen, ProbeOptions *parsed,
                            ProbeArgumentError *error)
{
    LPCWSTR arg = argv[*i];
    if (SameText(arg, "--can-play") || SameText(arg, "--can-encode"))
    {
        ProbeQuery query = SameText(arg, "--can-play") ? PROBE_QUERY_CAN_PLAY : PROBE_QUERY_CAN_ENCODE;
        // Tested before TakeValue because both options share the one field: --can-play followed by
        // --can-encode is a conflict, while the same option twice falls through and is reported as
        // repeated.
        if (seen->can && query != parsed->query)
            return Fail(error, PROBE_ARGUMENT_CONFLICT, *i, seen->can);
        if (!TakeValue(argc, *i, &seen->can, error))
            return false;
        parsed->query = query;
        // Moving *i onto the value makes the caller's loop go on with the argument after it.
        parsed->format_name = argv[++*i];
        return true;
    }
    if (SameText(arg, "--dll"))
    {
        if (!TakeValue(argc, *i, &seen->library, error))
            return false;
        parsed->library_path = argv[++*i];
        return true;
    }
    if (SameText(arg, "--scenario"))
    {
        if (!TakeValue(argc, *i, &seen->scenario, error))
            return false;
        // The value is checked before *i moves, so that on failure the index still names the
        // option and the value stands right after it.
        if (!IsScenarioPath(argv[*i + 1], PROBE_SCENARIO_PATH_CHARS))
            return Fail(error, PROBE_ARGUMENT_BAD_VALUE, *i);
        parsed->scenario_path = argv[++*i];
        return true;
    }
    bool listing = SameText(arg, "--listing-timeout");
    // Last of the options known here, so anything that is neither of the two timeouts is unknown,
    // including a bare word without dashes.
    if (!listing && !SameText(arg, "--timeout"))
        return Fail(error, PROBE_ARGUMENT_UNKNOWN, *i);
    if (!TakeValue(argc, *i, listing ? &seen->listing_timeout : &seen->timeout, error))
        return false;
    // The limit and the destination follow the option: up to 86400 into listing_timeout_seconds,
    // or up to 3600 into timeout_seconds.
    if (!ParseSeconds(argv[*i + 1], listing ? PROBE_MAX_LISTING_TIMEOUT_SECONDS : PROBE_MAX_TIMEOUT_SECONDS,
                      listing ? &parsed->listing_timeout_seconds : &parsed->timeout_seconds))
        return Fail(error, PROBE_ARGUMENT_BAD_VALUE, *i);
    ++*i;
    return true;
}

/* One option at argv[*i]; *i ends on the last argument it took. */
static bool ReadOption(int argc, const WCHAR *const *argv, int *i, SeenOptions *seen, ProbeOptions *parsed,
                       ProbeArgumentError *error)
{
    LPCWSTR arg = argv[*i];
    // Help and version are plain assignments without SeenOnce, so repeating them is no error.
    // Reading goes on after them, and a bad argument elsewhere on the line still fails the parse.
    if (SameText(arg, "--help") || SameText(arg, "-h") || SameText(arg, "/?"))
        seen->help = *i;
    else if (SameText(arg, "--version"))
        seen->version = *i;
    else if (SameText(arg, "--raw"))
        return SeenOnce(&seen->raw, *i, error);
    else if (SameText(arg, "--json"))
        return SeenOnce(&seen->json, *i, error);
    else if (SameText(arg, "--explain"))
        return SeenOnce(&seen->explain, *i, error);
    else if (SameText(arg, "--isolate"))
        return SeenOnce(&seen->isolate, *i, error);
    else if (SameText(arg, "--in-process"))
        return SeenOnce(&seen->in_process, *i, error);
    else
        return ReadValueOption(argc, argv, i, seen, parsed, error);
    return true;
}

/* Options that cannot go together: the later one is named, with the earlier. */
static bool Conflict(int first, int second, ProbeArgumentError *error)
{
    // Both indexes are positions in argv, so the larger is the later option: for 1 and 3 the
    // message names argv[3] first, then argv[1], whichever way round they were passed.
    return Fail(error, PROBE_ARGUMENT_CONFLICT, second > first ? second : first, second > first ? first : second);
}

static bool CheckCombination(const SeenOptions &seen, ProbeArgumentError *error)
{
    // --explain is left out of this pair because it adds to either form of output.
    if (seen.raw && seen.json)
        return Conflict(seen.raw, seen.json, error);
    /* A yes/no question prints nothing, so no output option goes with it. */
    int output = seen.raw ? seen.raw : seen.json ? seen.json : seen.explain;
    // One output option is enough for the message, so --raw is named before --json, and --json
    // before --explain.
    if (seen.can && output)
        return Conflict(seen.can, output, error);
    /* A scenario is written from the whole walk, in the worker child. */
    int other = output ? output : seen.can ? seen.can : seen.in_process;
    if (seen.scenario && other)
        return Conflict(seen.scenario, other, error);
    /* A time limit needs a child to end; --isolate asks for one. */
    int isolated = seen.timeout ? seen.timeout : seen.listing_timeout ? seen.listing_timeout : seen.isolate;
    // --in-process conflicts with any one of the three, and only the first found in the order
    // above is named.
    if (seen.in_process && isolated)
        return Conflict(isolated, seen.in_process, error);
    return true;
}

bool ParseProbeArguments(int argc, const WCHAR *const *argv, ProbeOptions *options,
                         ProbeArgumentError *error)
{
    if (argc > 1 && SameText(argv[1], probe_worker_argument))
        return ParseWorkerArguments(argc, argv, options, error);

    ProbeOptions parsed = default_options;
    SeenOptions seen = {};
    for (int i = 1; i < argc; ++i)
        if (!ReadOption(argc, argv, &i, &seen, &parsed, error))
            return false;
    // Runs after the whole line is read, since the options may come in any order. It also precedes
    // the choice of help, so --help does not excuse a conflicting pair.
    if (!CheckCombination(seen, error))
        return false;

    // Help wins over version, and both replace a --can-play or --can-encode query set while
    // reading.
    if (seen.help)
        parsed.query = PROBE_QUERY_HELP;
    else if (seen.version)
        parsed.query = PROBE_QUERY_VERSION;
    // The order of the tests decides nothing here, as --raw together with --json has already been
    // refused.
    parsed.output = seen.json ? PROBE_OUTPUT_JSON : seen.raw ? PROBE_OUTPUT_RAW : PROBE_OUTPUT_LINES;
    /* A scenario is written from the whole walk. */
    parsed.explain = seen.explain != 0 || seen.scenario != 0;
    parsed.in_process = seen.in_process != 0;
    return Succeed(parsed, options, error);
}

// The argument is written as UTF-8 between quotes, so that an empty one or one with blanks can
// still be seen in the message.
static void WriteQuotedArgument(FILE *out, LPCWSTR arg)
{
    fputc('\'', out);
    WriteUtf8(out, arg, TextLength(arg));
    fputc('\'', out);
}

void WriteArgumentError(FILE *out, const WCHAR *const *argv, const ProbeArgumentError &error)
{
    // Lets a caller pass any result here; without this return, a successful parse would still
    // print the prefix and the pointer to --help.
    if (error.problem == PROBE_ARGUMENTS_OK)
        return;
    fputs("pellorvane-probe: ", out);
    switch (error.problem)
    {
    case PROBE_ARGUMENTS_OK:
        break;
    case PROBE_ARGUMENT_UNKNOWN:
        fputs("unknown argument ", out);
        WriteQuotedArgument(out, argv[error.index]);
        break;
    case PROBE_ARGUMENT_MISSING_VALUE:
        WriteQuotedArgument(out, argv[error.index]);
        fputs(" needs a value", out);
        break;
    case PROBE_ARGUMENT_REPEATED:
        WriteQuotedArgument(out, argv[error.index]);
        fputs(" is given twice", out);
        break;
    case PROBE_ARGUMENT_CONFLICT:
        WriteQuotedArgument(out, argv[error.index]);
        fputs(" cannot be combined with ", out);
        WriteQuotedArgument(out, argv[error.other_index]);
        break;
    // Relies on the rule that a bad value stands directly after its index. The options that reach
    // this case from the normal form each add what they accept; the worker form gets the bare
    // sentence.
    case PROBE_ARGUMENT_BAD_VALUE:
        WriteQuotedArgument(out, argv[error.index]);
        fputs(" does not take ", out);
        WriteQuotedArgument(out, argv[error.index + 1]);
        if (SameText(argv[error.index], "--timeout"))
            fprintf(out, ": give a whole number of seconds from 1 to %d", static_cast<int>(PROBE_MAX_TIMEOUT_SECONDS));
        if (SameText(argv[error.index], "--listing-timeout"))
            fprintf(out, ": give a whole number of seconds from 1 to %d",
                    static_cast<int>(PROBE_MAX_LISTING_TIMEOUT_SECONDS));
        if (SameText(argv[error.index], "--scenario"))
            fputs(": give a file name ending in .reg", out);
        break;
    }
    fputs("\n(pellorvane-probe --help shows the usage)\n", out);
}
