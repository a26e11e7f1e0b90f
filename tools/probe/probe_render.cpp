/*
 * Puts the probe's findings into words: names for status codes, short codes for outcomes and
 * machines, and a sentence explaining why a filter was or was not created. WriteCallEnd and
 * ReportListingProblem print straight to a stream, while BuildCauseDetail gathers its sentence in
 * a BuiltText through the small Append helpers. BuildCauseDetail does no diagnosis of its own: the
 * cause must already be set in the record, and it selects which facts of the trial and the server
 * are quoted. RendererFor picks the renderer for the chosen output format.
 */
#include "probe_render.h"

#include "probe_render_json.h"
#include "probe_render_text.h"

/* Numeric values, so that the table builds without the Windows headers. */
static const struct
{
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

// Searches the table from the top and returns NULL for a code that is not in it, so callers need a
// fallback.
const char *HresultName(HRESULT code)
{
    // The mask matters where long has 64 bits: a failing HRESULT is negative and would be
    // sign-extended to 0xFFFFFFFF80004005, which never equals the table's 0x80004005.
    for (const auto &entry : hresult_names)
        if (entry.code == (static_cast<unsigned long>(code) & 0xffffffffUL))
            return entry.name;
    return NULL;
}

// Cuts a signed value to its 32 bits for printing. Without it, -1 would print as sixteen digits
// where long has 64 bits, instead of FFFFFFFF.
static unsigned long Hex(long value)
{
    return static_cast<unsigned long>(value) & 0xffffffffUL;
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
    }
    // Reached only by a value that is none of the enumerators; it is reported as a crash, so the
    // result is never NULL.
    return "crashed";
}

// Writes a bare phrase with no prefix and no line end, so that the caller can set it into its own
// line, as ReportListingProblem does.
void WriteCallEnd(FILE *out, const CallEnd &end)
{
    switch (end.outcome)
    {
    case CALL_RETURNED:
        fputs("returned", out);
        break;
    case CALL_CRASHED:
        // An answer that failed validation is reported as such, without an exception code.
        if (end.bad_answer)
            fputs("crashed (its answer to the probe was not valid)", out);
        else
            fprintf(out, "crashed (exception 0x%08lX)", Hex(static_cast<long>(end.exception)));
        break;
    case CALL_EXITED:
        fprintf(out, "exited (exit code %lu)", static_cast<unsigned long>(end.exit_code));
        break;
    case CALL_TIMED_OUT:
        fprintf(out, "did not return within %u s and was ended", end.timeout_seconds);
        break;
    }
}

/* ---- Listings ---- */

enum { LISTING_OK = 0 };

// NULL means that the listing kept the contract; ReportListingProblem uses that as its test.
static const char *FaultText(ListingFault fault)
{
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

// Returns true when it has written at least one line to err, and false, with nothing written, for
// a listing without a problem.
bool ReportListingProblem(FILE *err, const ListingRecord &listing)
{
    // For a call that did not return, only its end is reported; result and fault are not looked
    // at.
    if (listing.end.outcome != CALL_RETURNED)
    {
        fprintf(err, "pellorvane-probe: %s ", listing.function);
        WriteCallEnd(err, listing.end);
        fputc('\n', err);
        return true;
    }
    if (listing.call.result != LISTING_OK)
        fprintf(err, "pellorvane-probe: %s failed with result %ld (0x%08lX)\n", listing.function,
                static_cast<long>(listing.call.result), Hex(listing.call.result));
    // Checked even after a failed result, as the two can occur together: a listing that fails and
    // still writes its out-parameter gets two lines.
    const char *fault = FaultText(listing.call.fault);
    if (fault)
        fprintf(err, "pellorvane-probe: %s %s\n", listing.function, fault);
    return listing.call.result != LISTING_OK || fault;
}

/* ---- The cause ---- */

static void AppendHresult(BuiltText *text, HRESULT status)
{
    // A known code is written as its name with the number in parentheses, an unknown one as the
    // number alone.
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

static void AppendGuid(BuiltText *text, const GUID &guid)
{
    char guid_text[GUID_TEXT_CHARS];
    FormatGuid(guid, guid_text);
    AppendAscii(text, guid_text);
}

// NULL stands for "no file was looked at", so the caller must test the result before printing it.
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

/* What the server file is, for a server that is not a 32-bit x86 DLL. */
static void AppendMachineKind(BuiltText *text, const ServerFacts &server)
{
    switch (server.machine)
    {
    case MACHINE_X64:
        AppendAscii(text, "a 64-bit x64 DLL");
        return;
    case MACHINE_ARM64:
        AppendAscii(text, "a 64-bit arm64 DLL");
        return;
    case MACHINE_ARM:
        AppendAscii(text, "a 32-bit arm DLL");
        return;
    case MACHINE_OTHER:
        AppendAscii(text, "a PE file for machine ");
        AppendHex32(text, server.machine_code);
        return;
    case MACHINE_NOT_PE:
        AppendAscii(text, "not a PE file at all (no DLL)");
        return;
    // The cases above return once they have written their text; these two leave the switch for the
    // wording at the end.
    case MACHINE_UNKNOWN:
    case MACHINE_X86:
        break;
    }
    AppendAscii(text, "an x86 DLL");
}

/* A step's status; a success that gave no pointer says so, as nothing returned an error. */
static void AppendStepStatus(BuiltText *text, const TrialResult &call)
{
    AppendHresult(text, call.step_status);
    if (call.step_null_pointer)
        AppendAscii(text, ", but no pointer");
}

static void AppendSystemError(BuiltText *text, DWORD error)
{
    AppendAscii(text, "error ");
    AppendDecimal(text, error);
    WCHAR message[PROBE_MESSAGE_CHARS];
    FormatSystemMessage(error, message, PROBE_MESSAGE_CHARS);
    // An empty message leaves just the number, without a dangling colon.
    if (message[0])
    {
        AppendAscii(text, ": ");
        AppendWide(text, message);
    }
}

// True when the path has no directory or drive part: "filter.ax" is bare, "C:filter.ax" is not,
// because of the colon. An empty string counts as bare too.
static bool IsBareName(LPCWSTR path)
{
    for (; *path; ++path)
        if (*path == '\\' || *path == '/' || *path == ':')
            return false;
    return true;
}

// Compares exactly, case included. The loop stops at the first difference or at the end of a, and
// the last comparison decides: "ab" against "abc" stops at the terminator against 'c' and gives
// false.
bool SameWide(LPCWSTR a, LPCWSTR b)
{
    for (; *a && *a == *b; ++a, ++b)
    {
    }
    return *a == *b;
}

// The text is cleared first, so one BuiltText can serve for several encoders. Each cause reads the
// fields that led DecideCause to it, so a cause that does not match its trial and server would
// give a misleading sentence.
void BuildCauseDetail(const EncoderRecord &encoder, BuiltText *detail)
{
    const ServerFacts &server = encoder.server;
    const CreationTrial &trial = encoder.trial;
    ClearText(detail);
    switch (encoder.cause)
    {
    case CAUSE_CREATED:
        AppendAscii(detail, "the filter was created with IBaseFilter");
        break;
    case CAUSE_NOT_REGISTERED:
        AppendAscii(detail, "no class ");
        // The class named here is the one the trial asked for, which can differ from the
        // component's own identifier when it came from the encoder class table.
        AppendGuid(detail, trial.clsid);
        AppendAscii(detail, " is registered: the filter is not installed, or its registration was removed");
        break;
    case CAUSE_REGISTERED_64_BIT_ONLY:
        AppendAscii(detail, "the class ");
        AppendGuid(detail, trial.clsid);
        AppendAscii(detail, " is registered only for 64-bit programs; Pellorvane.dll is 32-bit and needs the "
                            "filter's 32-bit version registered");
        break;
    case CAUSE_NO_SERVER:
        AppendAscii(detail, "the class key ");
        AppendGuid(detail, trial.clsid);
        AppendAscii(detail, " has no InprocServer32 server path");
        break;
    case CAUSE_SERVER_PATH_TOO_LONG:
        AppendAscii(detail, "the server path has ");
        AppendDecimal(detail, server.path_length);
        AppendAscii(detail, " characters, more than COM reads (");
        AppendDecimal(detail, PROBE_COM_PATH_CHARS - 1);
        AppendAscii(detail, "): move the filter to a shorter path and register it again");
        break;
    case CAUSE_SERVER_MISSING:
        // The directory test comes first, since the other two wordings would say that nothing was
        // found at a path where something exists.
        if (server.is_directory)
        {
            AppendAscii(detail, "the server path ");
            AppendWide(detail, server.expanded);
            AppendAscii(detail, " is a directory, not a DLL");
        }
        else if (IsBareName(server.expanded))
        {
            AppendAscii(detail, "the server ");
            AppendWide(detail, server.expanded);
            AppendAscii(detail, " is found nowhere on the DLL search path");
        }
        else
        {
            AppendAscii(detail, "the server file ");
            AppendWide(detail, server.expanded);
            AppendAscii(detail, " does not exist");
        }
        // The registered form is added only when expansion or the search changed it, as with a
        // path that holds an environment variable. A difference in case alone counts as a change.
        if (!SameWide(server.registered, server.expanded))
        {
            AppendAscii(detail, " (registered as ");
            AppendWide(detail, server.registered);
            AppendAscii(detail, ")");
        }
        break;
    case CAUSE_SERVER_NOT_32_BIT:
        AppendAscii(detail, "the server file ");
        AppendWide(detail, server.expanded);
        AppendAscii(detail, " is ");
        AppendMachineKind(detail, server);
        AppendAscii(detail, ", which a 32-bit program cannot load");
        break;
    case CAUSE_SERVER_NOT_LOADABLE:
        AppendWide(detail, server.expanded);
        AppendAscii(detail, " cannot be loaded: error ");
        AppendDecimal(detail, trial.call.load_error);
        // This message was stored with the trial, so it is used as it stands; AppendSystemError
        // below has to look its text up from the number.
        if (trial.call.load_message[0])
        {
            AppendAscii(detail, ": ");
            AppendWide(detail, trial.call.load_message);
        }
        if (trial.call.load_error == LOAD_ERROR_DLLMAIN_FAULTED)
            AppendAscii(detail, "; its DllMain raised an exception while the DLL was loaded");
        else if (trial.call.load_error == LOAD_ERROR_DLLMAIN_FAILED)
            AppendAscii(detail, "; its DllMain returned FALSE: the DLL refused to initialise");
        // DecideCause lets a file that could not be read pass its machine check and go on to the
        // load step, so the reason for the failed read is given here beside the loader's own
        // error.
        if (server.open_error)
        {
            AppendAscii(detail, "; the file cannot be opened or read: ");
            AppendSystemError(detail, server.open_error);
        }
        // Tested before the import alone: missing_function has a meaning only together with
        // missing_import, and then the DLL was found but lacks the function.
        if (server.missing_import[0] && server.missing_function[0])
        {
            AppendAscii(detail, "; it imports ");
            AppendWide(detail, server.missing_function);
            AppendAscii(detail, " from ");
            AppendWide(detail, server.missing_import);
            AppendAscii(detail, ", which ");
            AppendWide(detail, server.missing_import);
            AppendAscii(detail, " does not export");
        }
        else if (server.missing_import[0])
        {
            AppendAscii(detail, "; it imports ");
            AppendWide(detail, server.missing_import);
            AppendAscii(detail, ", which is nowhere to be found");
        }
        break;
    case CAUSE_NO_CLASS_OBJECT:
        // Two steps share this cause. A missing entry point has no status to quote, while a failed
        // DllGetClassObject does.
        if (trial.call.failed_step == STEP_ENTRY)
        {
            AppendWide(detail, server.expanded);
            AppendAscii(detail, " loads, but has no DllGetClassObject: it is not a COM server");
        }
        else
        {
            AppendAscii(detail, "DllGetClassObject of ");
            AppendWide(detail, server.expanded);
            AppendAscii(detail, " fails for this class: ");
            AppendStepStatus(detail, trial.call);
        }
        break;
    case CAUSE_CREATION_FAILED:
        // The factory's own status is quoted when that step failed. Otherwise the steps were not
        // tried or all succeeded, and COM's status is the only error there is.
        if (trial.call.failed_step == STEP_FACTORY)
        {
            AppendAscii(detail, "the class factory fails: ");
            AppendStepStatus(detail, trial.call);
        }
        else
        {
            AppendAscii(detail, "COM's creation fails with ");
            AppendHresult(detail, trial.call.status);
            if (trial.call.failed_step == STEP_ALL_SUCCEEDED)
                AppendAscii(detail, ", although the server's own class factory makes a filter");
        }
        break;
    case CAUSE_NO_IBASEFILTER:
        // There are two ways to this cause. Either COM reported success without a pointer, so its
        // own status is shown, or COM failed and the step-by-step attempt stopped at the
        // interface, so that step's status is shown.
        if (trial.call.status >= 0)
        {
            AppendAscii(detail, "COM's creation returned ");
            AppendHresult(detail, trial.call.status);
            AppendAscii(detail, " but no IBaseFilter pointer");
            break;
        }
        AppendAscii(detail, "an object is created, but it does not give IBaseFilter: ");
        AppendStepStatus(detail, trial.call);
        break;
    case CAUSE_NOT_A_FILTER:
        AppendAscii(detail, "the class answered ");
        // Both answers are quoted because they contradict each other: the first request for
        // IBaseFilter gave a pointer, the second was refused.
        AppendHresult(detail, trial.call.status);
        AppendAscii(detail, " for IBaseFilter, but the object it gave is not one (asked for IBaseFilter again, it "
                            "answers ");
        AppendHresult(detail, trial.call.requery_status);
        AppendAscii(detail, "): hosts that use this filter will fail; Pellorvane.dll lists its format, as COM said yes");
        break;
    case CAUSE_CRASHED:
        // As in WriteCallEnd, an invalid answer takes the place of the exception code.
        if (trial.end.bad_answer)
            AppendAscii(detail, "while creating the filter the probe's child process gave an answer that is not "
                                "valid; it was ended");
        else
        {
            AppendAscii(detail, "creating the filter raised exception ");
            AppendHex32(detail, trial.end.exception);
            AppendAscii(detail, "; the probe's child process ended");
        }
        // retry_outcome counts only if a retry was made. A retry that crashed as well adds nothing
        // to the sentence; any other outcome is named, because it shows that the crash does not
        // happen every time.
        if (trial.retried_alone && trial.retry_outcome != CALL_CRASHED)
        {
            AppendAscii(detail, "; tried once more, alone in a fresh child process, it did not crash (");
            AppendAscii(detail, OutcomeCode(trial.retry_outcome));
            AppendAscii(detail, "): the class crashed after the earlier trials and not alone, so a host may or may "
                                "not crash");
        }
        break;
    case CAUSE_EXITED:
        AppendAscii(detail, "creating the filter ended the probe's child process with exit code ");
        // The exit code is written in decimal, the exception code above in hexadecimal, the usual
        // form for each.
        AppendDecimal(detail, trial.end.exit_code);
        AppendAscii(detail, ": the filter or a DLL it loads called ExitProcess or abort");
        break;
    case CAUSE_TIMED_OUT:
        AppendAscii(detail, "creating the filter did not return within ");
        AppendDecimal(detail, trial.end.timeout_seconds);
        AppendAscii(detail, " s; the probe's child process was ended");
        break;
    }
}


// Gives a reference to an existing renderer object, so the caller has nothing to free. Any value
// other than JSON selects the text renderer.
const ReportRenderer &RendererFor(ProbeOutput output)
{
    return output == PROBE_OUTPUT_JSON ? json_renderer : text_renderer;
}
