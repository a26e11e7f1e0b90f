/*
 * Puts the records' enumerations, statuses and state changes into words. Small lookups return
 * fixed strings, which callers must not free, while longer sentences are assembled from them and
 * written to a FILE or appended to a BuiltText. WriteListingProblem names the function and lets
 * WriteCallEnd tell how the call ended; BuildSideEffectWords goes through a trial's effects and
 * lets AppendSideEffect word each one. The records are only read here. Several tables are indexed
 * directly by enumerator, so their rows must stay in the order of the enumerations.
 */
#include "records/probe_words.h"

// Keeps the low 32 bits. Where long has 64 bits, a negative status is sign-extended: -2147467259
// would become 0xFFFFFFFF80004005, which matches no row of hresult_names and prints too wide; the
// mask gives 0x80004005.
unsigned long Hex(long value)
{
    return static_cast<unsigned long>(value) & 0xffffffffUL;
}

/* ---- Listings and categories ---- */

const char *ListingFunction(ProbeListingKind kind)
{
    // Here and in the next three functions, a kind other than PROBE_LISTING_PLAYBACK counts as the
    // encoder one, so a third kind would need a change in all four.
    return kind == PROBE_LISTING_PLAYBACK ? "QXGetSupportedPlaybackFormat" : "QXGetSupportedMediaEncoderFormat";
}

const char *ListingKey(ProbeListingKind kind)
{
    return kind == PROBE_LISTING_PLAYBACK ? "playback" : "encoder";
}

const char *CategoryTitle(ProbeListingKind kind)
{
    return kind == PROBE_LISTING_PLAYBACK ? "Decoders" : "Encoders";
}

LPCWSTR CategoryName(ProbeListingKind kind)
{
    return kind == PROBE_LISTING_PLAYBACK ? decoder_category : encoder_category;
}

/* ---- HRESULTs and GUIDs ---- */

/* Numeric values, so that the table builds without the Windows headers. */
static const struct
{
    // Unsigned, to compare equal with what Hex returns; the failure codes have the top bit set.
    unsigned long code;
    const char *name;
} hresult_names[] = {
    {0x00000000, "S_OK"},
    {0x00000001, "S_FALSE"},
    {0x80004001, "E_NOTIMPL"},
    {0x80004002, "E_NOINTERFACE"},
    {0x80004003, "E_POINTER"},
    {0x80004004, "E_ABORT"},
    {0x80004005, "E_FAIL"},
    {0x8000FFFF, "E_UNEXPECTED"},
    {0x80070005, "E_ACCESSDENIED"},
    {0x80070006, "E_HANDLE"},
    {0x8007000E, "E_OUTOFMEMORY"},
    {0x80070057, "E_INVALIDARG"},
    {0x80040110, "CLASS_E_NOAGGREGATION"},
    {0x80040111, "CLASS_E_CLASSNOTAVAILABLE"},
    {0x80040112, "CLASS_E_NOTLICENSED"},
    {0x80040154, "REGDB_E_CLASSNOTREG"},
    {0x80040150, "REGDB_E_READREGDB"},
    {0x80040155, "REGDB_E_IIDNOTREG"},
    {0x800401F0, "CO_E_NOTINITIALIZED"},
    {0x800401F8, "CO_E_DLLNOTFOUND"},
    {0x800401F9, "CO_E_ERRORINDLL"},
    {0x800401F5, "CO_E_APPNOTFOUND"},
    {0x800401F3, "CO_E_CLASSSTRING"},
    {0x80080005, "CO_E_SERVER_EXEC_FAILURE"},
    {0x80010106, "RPC_E_CHANGED_MODE"},
    {0x80070002, "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)"},
    {0x80070003, "HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)"},
    {0x8007007E, "HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)"},
    {0x8007007F, "HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)"},
    {0x800700C1, "HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)"},
    {0x8007045A, "HRESULT_FROM_WIN32(ERROR_DLL_INIT_FAILED)"},
};

// NULL for a code without a row, which callers must expect. Success codes have rows too, so a name
// does not mean a failure.
const char *HresultName(HRESULT code)
{
    for (const auto &entry : hresult_names)
        if (entry.code == Hex(code))
            return entry.name;
    return NULL;
}

// A known status gives its name with the number in parentheses, an unknown one the number alone;
// both tests of name must agree, or the parentheses do not pair.
void AppendHresult(BuiltText *text, HRESULT status)
{
    const char *name = HresultName(status);
    if (name)
    {
        AppendAscii(text, name);
        AppendAscii(text, " (");
    }
    AppendHex32(text, Hex(status));
    if (name)
        AppendAscii(text, ")");
}

void AppendGuid(BuiltText *text, const GUID &guid)
{
    char guid_text[GUID_TEXT_CHARS];
    FormatGuid(guid, guid_text);
    AppendAscii(text, guid_text);
}

/* ---- How a call ended ---- */

const char *OutcomeCode(CallOutcome outcome)
{
    switch (outcome)
    {
    case CALL_RETURNED:
        return "returned";
    case CALL_CRASHED:
        return "crashed";
    case CALL_EXITED:
        return "exited";
    case CALL_TIMED_OUT:
        return "timed-out";
    case CALL_BROKE_CHANNEL:
        return "broke-channel";
    }
    // Reached only by a value outside the enumeration, so callers get a string and never NULL.
    return "crashed";
}

// Writes a predicate without subject or line end: the caller puts the function's name before it
// and the newline after it.
void WriteCallEnd(FILE *out, const CallEnd &end)
{
    switch (end.outcome)
    {
    case CALL_RETURNED:
        fputs("returned", out);
        break;
    case CALL_CRASHED:
        // With a bad answer the child did reply, so there is no exception to report and the code
        // is left out.
        if (end.bad_answer)
            fputs("crashed (its answer to the probe was not valid)", out);
        else
            fprintf(out, "crashed (exception 0x%08lX)", Hex(static_cast<long>(end.exception)));
        break;
    case CALL_EXITED:
        // The exit code is printed in decimal: 0xC0000005 appears as 3221225477.
        fprintf(out, "exited (exit code %lu%s)", static_cast<unsigned long>(end.exit_code),
                end.exit_way == EXIT_WAY_TERMINATED ? ", through TerminateProcess" : "");
        break;
    case CALL_TIMED_OUT:
        // The time ran out in the enumeration made before the listing, so the general sentence
        // below, which blames the call itself, must not be reached.
        if (end.timeout_place == TIMEOUT_IN_COUNT)
        {
            fprintf(out, "was not called: the registry library's enumeration that sets its limit did not return "
                         "within %u s and was ended",
                    end.timeout_seconds);
            break;
        }
        fprintf(out, "did not return within %u s and was ended", end.timeout_seconds);
        if (end.timeout_place == TIMEOUT_IN_LOADER)
            fputs(" (its thread was loading a DLL, in a DllMain)", out);
        break;
    case CALL_BROKE_CHANNEL:
        fputs("broke the probe's channel to its child process (", out);
        fputs(ChannelBreakWords(end), out);
        // For a broken channel, exit_code holds a value only when the serving thread ended; for
        // the other breaks it is left out.
        if (end.channel_break == CHANNEL_BREAK_THREAD_ENDED)
            fprintf(out, ", exit code %lu", static_cast<unsigned long>(end.exit_code));
        fputs(") and was ended", out);
        break;
    }
}

/* By ChannelBreak: its JSON code and its words. */
static const struct
{
    const char *code;
    const char *words;
} channel_breaks[] = {
    {"handles", "it closed or replaced the channel's handles"},
    {"memory", "it overwrote or unmapped the channel's memory"},
    {"thread-ended", "it ended the thread that serves the channel, with ExitThread"},
};

// Picks the row for both lookups below. A value above the last enumerator, such as 3, takes the
// memory row instead of reading past the table. An enumerator added at the end needs a row and a
// new bound here.
static size_t ChannelBreakRow(ChannelBreak how)
{
    return how <= CHANNEL_BREAK_THREAD_ENDED ? static_cast<size_t>(how) : static_cast<size_t>(CHANNEL_BREAK_MEMORY);
}

const char *ChannelBreakCode(ChannelBreak how)
{
    return channel_breaks[ChannelBreakRow(how)].code;
}

const char *ChannelBreakWords(const CallEnd &end)
{
    return channel_breaks[ChannelBreakRow(end.channel_break)].words;
}

// NULL means that no machine can be named, as when there was no file to look at, so callers must
// test for it. For "other" the number itself is in machine_code.
const char *MachineCode(const ServerFacts &server)
{
    switch (server.machine)
    {
    case MACHINE_UNKNOWN:
        return NULL;
    case MACHINE_X86:
        return "x86";
    case MACHINE_X64:
        return "x64";
    case MACHINE_ARM64:
        return "arm64";
    case MACHINE_ARM:
        return "arm";
    case MACHINE_OTHER:
        return "other";
    case MACHINE_NOT_PE:
        return "not-pe";
    }
    return NULL;
}

/* ---- Problems, for stderr ---- */

static const char *FaultText(ListingFault fault)
{
    // The words continue a sentence that starts with the function's name; NULL means there is
    // nothing to say.
    switch (fault)
    {
    case LISTING_FAULT_NONE:
        break;
    case LISTING_FAULT_WROTE_ON_FAILURE:
        return "wrote its out-parameter although it failed";
    case LISTING_FAULT_NO_LIST:
        return "succeeded without storing a list";
    case LISTING_FAULT_UNTERMINATED:
        return "returned a list without a terminator within 1024 bytes";
    }
    return NULL;
}

void WriteListingProblem(FILE *err, const ListingRecord &listing)
{
    const char *function = ListingFunction(listing.kind);
    // A call that did not return has no result or fault of its own to report, so only its end is
    // written.
    if (listing.end.outcome != CALL_RETURNED)
    {
        fprintf(err, "pellorvane-probe: %s ", function);
        WriteCallEnd(err, listing.end);
        fputc('\n', err);
        return;
    }
    // The result appears signed and in hexadecimal, as in -2147467259 (0x80004005). A fault may
    // add a second line, since a failing call can also have written its out-parameter.
    if (listing.call.result != 0)
        fprintf(err, "pellorvane-probe: %s failed with result %ld (0x%08lX)\n", function,
                static_cast<long>(listing.call.result), Hex(listing.call.result));
    const char *fault = FaultText(listing.call.fault);
    if (fault)
        fprintf(err, "pellorvane-probe: %s %s\n", function, fault);
}

void WriteDisagreement(FILE *err, const ProbeReport &report, ProbeListingKind kind)
{
    const CategoryRecord &category = CategoryOf(report, kind);
    // agrees says something only when the categories were walked and both lists were made; without
    // the first two tests, a list that was never compared would be reported as a disagreement.
    if (report.explained && category.comparable && !category.agrees)
        fprintf(err, "pellorvane-probe: the explanation of the %s list disagrees with %s\n", ListingKey(kind),
                ListingFunction(kind));
}

/* ---- Side effects ---- */

const char *SideEffectStateCode(UINT32 state)
{
    // Sized by STATE_COUNT, so a state added without its string still builds but leaves a null
    // pointer at the end, which the range check lets through. The apartment and handle tables
    // below behave alike.
    static const char *const codes[STATE_COUNT] = {"com",    "directory",  "path", "x87-control-word", "mxcsr",
                                                   "locale", "error-mode", "heap", "handle"};
    return state < STATE_COUNT ? codes[state] : "unknown";
}

const char *ApartmentCode(UINT32 apartment)
{
    static const char *const codes[APARTMENT_KIND_COUNT] = {"none",         "sta",     "main-sta", "mta",
                                                            "implicit-mta", "neutral", "other"};
    return apartment < APARTMENT_KIND_COUNT ? codes[apartment] : "other";
}

const char *HandleRoleCode(UINT32 role)
{
    static const char *const codes[HANDLE_ROLE_COUNT] = {"standard-input",  "standard-output", "standard-error",
                                                         "channel-section", "request-event",   "answer-event"};
    return role < HANDLE_ROLE_COUNT ? codes[role] : "unknown";
}

// Any state but STATE_PATH gives the directory's change, so call it only for effects of those two
// states.
const TextChange &TextChangeOf(const TrialEffects &effects, const SideEffect &effect)
{
    return effect.state == STATE_PATH ? effects.path : effects.directory;
}

static void AppendQuotedExcerpt(BuiltText *words, const WCHAR *excerpt, UINT32 whole, UINT32 from)
{
    AppendAscii(words, "\"");
    AppendWide(words, excerpt);
    // The dots mark text cut off at the end. With whole 1000 and from 300, an excerpt of 260 units
    // reaches 560, so they are added; with whole 400, an excerpt of 100 reaches the end and gets
    // none.
    AppendAscii(words, TextLength(excerpt) + from < whole ? "...\"" : "\"");
}

static void AppendTextChange(BuiltText *words, const char *name, const TextChange &change)
{
    AppendAscii(words, name);
    // Both excerpts start at the same unit, so it is given once, and left out when they start at
    // the beginning.
    if (change.from)
    {
        AppendAscii(words, " from unit ");
        AppendDecimal(words, change.from);
    }
    AppendAscii(words, " was ");
    AppendQuotedExcerpt(words, change.before, change.length_before, change.from);
    AppendAscii(words, ", now ");
    AppendQuotedExcerpt(words, change.after, change.length_after, change.from);
}

static void AppendNumberChange(BuiltText *words, const char *name, const SideEffect &effect)
{
    AppendAscii(words, name);
    AppendAscii(words, " was ");
    AppendHex32(words, effect.before);
    AppendAscii(words, ", now ");
    AppendHex32(words, effect.after);
}

static void AppendSideEffect(BuiltText *words, const TrialEffects &effects, const SideEffect &effect)
{
    switch (effect.state)
    {
    case STATE_COM:
        AppendAscii(words, "COM on the calling thread was ");
        AppendAscii(words, ApartmentCode(effect.before));
        AppendAscii(words, ", now ");
        AppendAscii(words, ApartmentCode(effect.after));
        // An implicit MTA is not marked so, although the thread itself is not initialised there
        // either.
        if (effect.after == APARTMENT_NONE)
            AppendAscii(words, " (uninitialised)");
        return;
    case STATE_DIRECTORY:
        AppendTextChange(words, "the current directory", effects.directory);
        return;
    case STATE_PATH:
        AppendTextChange(words, "PATH", effects.path);
        return;
    case STATE_X87_CONTROL:
        AppendNumberChange(words, "the x87 control word", effect);
        return;
    case STATE_MXCSR:
        AppendNumberChange(words, "MXCSR", effect);
        return;
    case STATE_LOCALE:
        AppendNumberChange(words, "the thread's locale", effect);
        return;
    case STATE_ERROR_MODE:
        AppendNumberChange(words, "the error mode", effect);
        return;
    case STATE_HEAP:
        // The effect is recorded only when the heap passed before and fails after, so there are no
        // two values to show.
        AppendAscii(words, "the process heap fails HeapValidate");
        return;
    case STATE_HANDLE:
        // This state uses the fields differently: before is the handle's role and after its value,
        // not an old and a new value.
        AppendAscii(words, "closed the process's ");
        AppendAscii(words, HandleRoleCode(effect.before));
        AppendAscii(words, " handle ");
        AppendHex32(words, effect.after);
        return;
    }
}

// Replaces what words held, so one buffer can serve several trials; no effects leave it empty.
// count must not exceed PROBE_SIDE_EFFECTS, as the loop does not check it.
void BuildSideEffectWords(const TrialEffects &effects, BuiltText *words)
{
    ClearText(words);
    for (UINT32 i = 0; i < effects.count; ++i)
    {
        if (i)
            AppendAscii(words, "; ");
        AppendSideEffect(words, effects, effects.effects[i]);
    }
}
