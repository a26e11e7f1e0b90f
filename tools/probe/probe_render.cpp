#include "probe_render.h"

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

const char *HresultName(HRESULT code)
{
    for (const auto &entry : hresult_names)
        if (entry.code == (static_cast<unsigned long>(code) & 0xffffffffUL))
            return entry.name;
    return NULL;
}

/* The listings' result code for success. */
enum { LISTING_OK = 0 };

static unsigned long Hex(long value)
{
    return static_cast<unsigned long>(value) & 0xffffffffUL;
}

static bool ListsEqual(const ListingRecord &listing, LPCWSTR recreated)
{
    size_t length = TextLength(recreated);
    if (!listing.call.has_list || length != listing.call.length)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (listing.call.list[i] != recreated[i])
            return false;
    return true;
}

static bool Returned(const ListingRecord &listing)
{
    return listing.outcome == CALL_RETURNED;
}

/* ---- Listings ---- */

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

/* "crashed (exception 0xC0000005)" or "did not return within 10 s and was ended". */
static void WriteUnreturnedCall(FILE *out, CallOutcome outcome, DWORD exception, unsigned timeout_seconds)
{
    if (outcome == CALL_CRASHED)
        fprintf(out, "crashed (exception 0x%08lX)", Hex(static_cast<long>(exception)));
    else
        fprintf(out, "did not return within %u s and was ended", timeout_seconds);
}

bool ReportListingProblem(FILE *err, const ListingRecord &listing)
{
    if (!Returned(listing))
    {
        fprintf(err, "pellorvane-probe: %s ", listing.function);
        WriteUnreturnedCall(err, listing.outcome, listing.exception, listing.timeout_seconds);
        fputc('\n', err);
        return true;
    }
    if (listing.call.result != LISTING_OK)
        fprintf(err, "pellorvane-probe: %s failed with result %ld (0x%08lX)\n", listing.function,
                static_cast<long>(listing.call.result), Hex(listing.call.result));
    const char *fault = FaultText(listing.call.fault);
    if (fault)
        fprintf(err, "pellorvane-probe: %s %s\n", listing.function, fault);
    return listing.call.result != LISTING_OK || fault;
}

/* "(the encoder listing crashed (...); see the components marked crashed)" */
static void WriteUnreturnedListing(const RenderTarget &target, const ListingRecord &listing)
{
    fprintf(target.out, "(the %s listing ", listing.key);
    WriteUnreturnedCall(target.out, listing.outcome, listing.exception, listing.timeout_seconds);
    /* Only encoders run outside code that the probe can point at. */
    if (listing.key[0] == 'e')
    {
        const char *mark = listing.outcome == CALL_CRASHED ? "crashed" : "timed-out";
        if (target.explain)
            fprintf(target.out, "; see the components marked %s", mark);
        else
            fprintf(target.out, "; --explain shows the components marked %s", mark);
    }
    fputc(')', target.out);
}

static void WriteListingLines(const RenderTarget &target, const char *title, const ListingRecord &listing)
{
    FILE *out = target.out;
    fprintf(out, "%s:\n", title);
    if (!Returned(listing))
    {
        fputs("  ", out);
        WriteUnreturnedListing(target, listing);
        fputc('\n', out);
        return;
    }
    if (listing.call.result != LISTING_OK)
    {
        fprintf(out, "  (listing failed: result %ld)\n", static_cast<long>(listing.call.result));
        return;
    }
    size_t cursor = 0, entries = 0;
    FormatEntry entry;
    while (NextFormatEntry(listing.call.list, listing.call.length, &cursor, &entry))
    {
        fputs("  ", out);
        WriteUtf8(out, entry.start, entry.length);
        fputc('\n', out);
        ++entries;
    }
    if (!entries)
        fputs("  (none)\n", out);
}

static void WriteListingRaw(const RenderTarget &target, const ListingRecord &listing)
{
    FILE *out = target.out;
    fprintf(out, "%s: ", listing.key);
    if (!Returned(listing))
        WriteUnreturnedListing(target, listing);
    else if (listing.call.result != LISTING_OK)
        fprintf(out, "(listing failed: result %ld)", static_cast<long>(listing.call.result));
    else
        WriteUtf8(out, listing.call.list, listing.call.length);
    fputc('\n', out);
}

static const char *OutcomeCode(CallOutcome outcome)
{
    return outcome == CALL_RETURNED ? "returned" : outcome == CALL_CRASHED ? "crashed" : "timed-out";
}

/* The members every listing object has: "result", "list" (on success) and "formats"; isolated, "outcome" first. */
static void WriteListingJson(FILE *out, const ListingRecord &listing)
{
    if (listing.isolated)
    {
        fprintf(out, "    \"outcome\": \"%s\",\n", OutcomeCode(listing.outcome));
        if (listing.outcome == CALL_CRASHED)
            fprintf(out, "    \"exception\": \"0x%08lX\",\n", Hex(static_cast<long>(listing.exception)));
    }
    if (Returned(listing))
        fprintf(out, "    \"result\": %ld,\n", static_cast<long>(listing.call.result));
    else
        fputs("    \"result\": null,\n", out);
    bool has_list = Returned(listing) && listing.call.has_list;
    if (has_list)
    {
        fputs("    \"list\": ", out);
        WriteJsonString(out, listing.call.list, listing.call.length);
        fputs(",\n", out);
    }
    fputs("    \"formats\": [", out);
    size_t cursor = 0;
    FormatEntry entry;
    const char *comma = "";
    while (has_list && NextFormatEntry(listing.call.list, listing.call.length, &cursor, &entry))
    {
        fputs(comma, out);
        WriteJsonString(out, entry.start, entry.length);
        comma = ", ";
    }
    fputs("]", out);
}

void RenderListing(const RenderTarget &target, const char *title, const ListingRecord &listing)
{
    if (target.output == PROBE_OUTPUT_JSON)
        WriteListingJson(target.out, listing);
    else if (target.output == PROBE_OUTPUT_RAW)
        WriteListingRaw(target, listing);
    else
        WriteListingLines(target, title, listing);
}

void RenderJsonStart(const RenderTarget &target)
{
    fputs("{\n  \"playback\": {\n", target.out);
}

void RenderJsonBetweenListings(const RenderTarget &target)
{
    fputs("\n  },\n  \"encoder\": {\n", target.out);
}

void RenderJsonEnd(const RenderTarget &target)
{
    fputs("\n  }\n}\n", target.out);
}

/* ---- Categories and components ---- */

static void WriteTextJson(FILE *out, LPCWSTR text)
{
    WriteJsonString(out, text, TextLength(text));
}

static void WriteJsonOrNull(FILE *out, bool present, LPCWSTR text)
{
    if (present)
        WriteTextJson(out, text);
    else
        fputs("null", out);
}

void RenderCategoryOpen(const RenderTarget &target, const CategoryRecord &category)
{
    FILE *out = target.out;
    if (target.output == PROBE_OUTPUT_JSON)
    {
        fprintf(out, ",\n    \"components_result\": %ld,\n    \"components\": [",
                static_cast<long>(category.enumeration_result));
        return;
    }
    fprintf(out, "\n%s (", category.title);
    WriteUtf8(out, category.category, TextLength(category.category));
    if (category.enumeration_result != 0)
        fprintf(out, "): enumeration failed with result %ld\n", static_cast<long>(category.enumeration_result));
    else
        fprintf(out, "): %lu component%s\n", static_cast<unsigned long>(category.count),
                category.count == 1 ? "" : "s");
}

static void OpenComponent(const RenderTarget &target, const GUID &identifier, UINT32 index)
{
    char guid[GUID_TEXT_CHARS];
    FormatGuid(identifier, guid);
    if (target.output == PROBE_OUTPUT_JSON)
        fprintf(target.out, "%s\n      {\n        \"identifier\": \"%s\",\n", index ? "," : "", guid);
    else
        fprintf(target.out, "  %s\n", guid);
}

static void WritePropertyJson(FILE *out, const char *name, const PropertyReading &reading)
{
    fprintf(out, "        \"%s\": {\"result\": %ld, \"type\": %ld", name, static_cast<long>(reading.result),
            static_cast<long>(reading.type));
    if (reading.is_text)
    {
        fputs(", \"value\": ", out);
        WriteTextJson(out, reading.value);
    }
    fputs("}", out);
}

static void WritePropertyText(FILE *out, const char *name, const PropertyReading &reading)
{
    fprintf(out, "    %-18s ", name);
    if (reading.is_text)
        WriteTextJson(out, reading.value);
    else if (reading.result != QXINTRFC_OK)
        fprintf(out, "not read: registry result %ld (0x%08lX)", static_cast<long>(reading.result),
                Hex(reading.result));
    else
        fprintf(out, "not a text: type %ld", static_cast<long>(reading.type));
    fputc('\n', out);
}

void RenderDecoder(const RenderTarget &target, const DecoderRecord &decoder, UINT32 index)
{
    OpenComponent(target, decoder.identifier, index);
    if (target.output == PROBE_OUTPUT_JSON)
    {
        WritePropertyJson(target.out, "Media Format", decoder.media_format);
        fputs(",\n", target.out);
        WritePropertyJson(target.out, "Media Format Ex", decoder.media_format_ex);
        fputs("\n      }", target.out);
    }
    else
    {
        WritePropertyText(target.out, "Media Format", decoder.media_format);
        WritePropertyText(target.out, "Media Format Ex", decoder.media_format_ex);
    }
}

/* ---- The cause ---- */

static void AppendHresult(BuiltText *text, HRESULT status)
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

static void AppendGuid(BuiltText *text, const GUID &guid)
{
    char guid_text[GUID_TEXT_CHARS];
    FormatGuid(guid, guid_text);
    AppendAscii(text, guid_text);
}

static const char *MachineCode(const ServerFacts &server)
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
    case MACHINE_UNKNOWN:
    case MACHINE_X86:
        break;
    }
    AppendAscii(text, "an x86 DLL");
}

static bool IsBareName(LPCWSTR path)
{
    for (; *path; ++path)
        if (*path == '\\' || *path == '/' || *path == ':')
            return false;
    return true;
}

static bool SameWide(LPCWSTR a, LPCWSTR b)
{
    for (; *a && *a == *b; ++a, ++b)
    {
    }
    return *a == *b;
}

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
    case CAUSE_SERVER_MISSING:
        if (IsBareName(server.expanded))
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
        if (trial.call.load_message[0])
        {
            AppendAscii(detail, ": ");
            AppendWide(detail, trial.call.load_message);
        }
        if (server.missing_import[0])
        {
            AppendAscii(detail, "; it imports ");
            AppendWide(detail, server.missing_import);
            AppendAscii(detail, ", which is nowhere to be found");
        }
        break;
    case CAUSE_NO_CLASS_OBJECT:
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
            AppendHresult(detail, trial.call.step_status);
        }
        break;
    case CAUSE_CREATION_FAILED:
        if (trial.call.failed_step == STEP_FACTORY)
        {
            AppendAscii(detail, "the class factory fails: ");
            AppendHresult(detail, trial.call.step_status);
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
        AppendAscii(detail, "an object is created, but it does not give IBaseFilter: ");
        AppendHresult(detail, trial.call.step_status);
        break;
    case CAUSE_CRASHED:
        AppendAscii(detail, "creating the filter raised exception ");
        AppendHex32(detail, trial.exception);
        AppendAscii(detail, "; the probe's child process ended");
        break;
    case CAUSE_TIMED_OUT:
        AppendAscii(detail, "creating the filter did not return within ");
        AppendDecimal(detail, trial.timeout_seconds);
        AppendAscii(detail, " s; the probe's child process was ended");
        break;
    }
}

/* ---- Encoders ---- */

static void WriteServerJson(FILE *out, const ServerFacts &server)
{
    fputs(", \"server\": {\"path\": ", out);
    if (server.has_path)
    {
        fputs("{\"registered\": ", out);
        WriteTextJson(out, server.registered);
        fputs(", \"expanded\": ", out);
        WriteTextJson(out, server.expanded);
        fputs("}", out);
    }
    else
        fputs("null", out);
    const char *machine = MachineCode(server);
    fprintf(out, ", \"exists\": %s, \"machine\": ", server.exists ? "true" : "false");
    if (machine)
        fprintf(out, "\"%s\"", machine);
    else
        fputs("null", out);
    fputs(", \"threading_model\": ", out);
    WriteJsonOrNull(out, server.has_threading_model, server.threading_model);
    fprintf(out, ", \"view\": \"%s\"}", server.view == VIEW_64_BIT ? "64-bit" : "32-bit");
}

static double CreationMilliseconds(const CreationTrial &trial)
{
    return trial.outcome == CALL_RETURNED ? trial.call.milliseconds : trial.child_milliseconds;
}

static void WriteCreationJson(FILE *out, const EncoderRecord &encoder)
{
    fputs("        \"creation\": ", out);
    if (!encoder.tried)
    {
        fputs("null", out);
        return;
    }
    const CreationTrial &trial = encoder.trial;
    bool returned = trial.outcome == CALL_RETURNED;
    char clsid[GUID_TEXT_CHARS];
    FormatGuid(trial.clsid, clsid);
    fprintf(out, "{\"class\": \"%s\", \"class_from\": \"%s\", \"created\": %s, ", clsid,
            trial.table_row ? "table" : "component", returned && trial.call.created ? "true" : "false");
    const char *name = returned ? HresultName(trial.call.status) : NULL;
    if (returned)
        fprintf(out, "\"hresult\": \"0x%08lX\", \"hresult_name\": ", Hex(trial.call.status));
    else
        fputs("\"hresult\": null, \"hresult_name\": ", out);
    if (name)
        fprintf(out, "\"%s\"", name);
    else
        fputs("null", out);
    fprintf(out, ", \"milliseconds\": %.3f", CreationMilliseconds(trial));
    if (trial.isolated)
    {
        fprintf(out, ", \"outcome\": \"%s\"", OutcomeCode(trial.outcome));
        if (trial.outcome == CALL_CRASHED)
            fprintf(out, ", \"exception\": \"0x%08lX\"", Hex(static_cast<long>(trial.exception)));
    }
    BuiltText detail;
    BuildCauseDetail(encoder, &detail);
    fprintf(out, ", \"cause\": \"%s\", \"detail\": ", CauseCode(encoder.cause));
    WriteJsonString(out, detail.text, detail.length);
    if (encoder.server.view != VIEW_NONE)
        WriteServerJson(out, encoder.server);
    fputs("}", out);
}

static void WriteServerText(FILE *out, const ServerFacts &server)
{
    if (server.view == VIEW_NONE)
        return;
    fputs("    server             ", out);
    if (server.has_path)
        WriteUtf8(out, server.expanded, TextLength(server.expanded));
    else
        fputs("(none)", out);
    fprintf(out, " (%s view", server.view == VIEW_64_BIT ? "64-bit" : "32-bit");
    if (server.has_path && !SameWide(server.registered, server.expanded))
    {
        fputs(", registered as ", out);
        WriteUtf8(out, server.registered, TextLength(server.registered));
    }
    if (server.has_path && !server.exists)
        fputs(", no such file", out);
    else if (server.machine == MACHINE_OTHER)
        fprintf(out, ", machine 0x%04X", server.machine_code);
    else if (server.machine != MACHINE_UNKNOWN)
        fprintf(out, ", %s", MachineCode(server));
    if (server.has_threading_model)
    {
        fputs(", ThreadingModel ", out);
        WriteUtf8(out, server.threading_model, TextLength(server.threading_model));
    }
    fputs(")\n", out);
}

static void WriteCreationText(FILE *out, const EncoderRecord &encoder)
{
    if (!encoder.tried)
    {
        fputs("    creation           not tried without a text \"Media Format\"\n", out);
        return;
    }
    const CreationTrial &trial = encoder.trial;
    char clsid[GUID_TEXT_CHARS];
    FormatGuid(trial.clsid, clsid);
    fprintf(out, "    filter class       %s", clsid);
    if (trial.table_row)
    {
        fputs(" from the encoder class table (", out);
        WriteTextJson(out, trial.table_row);
        fputs(")\n", out);
    }
    else
        fputs(", the component's own identifier\n", out);

    if (trial.outcome == CALL_RETURNED)
    {
        const char *name = HresultName(trial.call.status);
        fprintf(out, "    creation           %s, %s%s0x%08lX%s, %.3f ms\n", trial.call.created ? "created" : "not created",
                name ? name : "", name ? " (" : "", Hex(trial.call.status), name ? ")" : "", trial.call.milliseconds);
    }
    else if (trial.outcome == CALL_CRASHED)
        fprintf(out, "    creation           crashed (exception 0x%08lX), %.3f ms\n",
                Hex(static_cast<long>(trial.exception)), trial.child_milliseconds);
    else
        fprintf(out, "    creation           timed out after %u s, %.3f ms\n", trial.timeout_seconds,
                trial.child_milliseconds);

    BuiltText detail;
    BuildCauseDetail(encoder, &detail);
    fprintf(out, "    cause              %s: ", CauseCode(encoder.cause));
    WriteUtf8(out, detail.text, detail.length);
    fputc('\n', out);
    WriteServerText(out, encoder.server);
}

void RenderEncoder(const RenderTarget &target, const EncoderRecord &encoder, UINT32 index)
{
    OpenComponent(target, encoder.identifier, index);
    if (target.output == PROBE_OUTPUT_JSON)
    {
        WritePropertyJson(target.out, "Media Format", encoder.media_format);
        fputs(",\n", target.out);
        WriteCreationJson(target.out, encoder);
        fputs("\n      }", target.out);
    }
    else
    {
        WritePropertyText(target.out, "Media Format", encoder.media_format);
        WriteCreationText(target.out, encoder);
    }
}

bool RenderCategoryClose(const RenderTarget &target, const CategoryRecord &category, const ListingRecord &listing)
{
    FILE *out = target.out;
    bool comparable = category.enumeration_result == 0 && Returned(listing) && listing.call.has_list &&
                      listing.call.fault == LISTING_FAULT_NONE;
    bool agrees = comparable && ListsEqual(listing, category.recreated);

    if (target.output == PROBE_OUTPUT_JSON)
    {
        fputs(category.count && category.enumeration_result == 0 ? "\n    ],\n" : "],\n", out);
        fprintf(out, "    \"milliseconds\": %.3f,\n", listing.call.milliseconds);
        if (category.enumeration_result == 0)
        {
            fputs("    \"recreated_list\": ", out);
            WriteTextJson(out, category.recreated);
            fputs(",\n", out);
        }
        fprintf(out, "    \"agrees\": %s", comparable ? (agrees ? "true" : "false") : "null");
    }
    else
    {
        if (category.enumeration_result == 0)
        {
            fputs("  recreated list       ", out);
            WriteTextJson(out, category.recreated);
            if (!comparable)
                fputs(" (nothing to compare with)\n", out);
            else if (agrees)
                fprintf(out, ", the same as the %s list\n", listing.key);
            else
            {
                fprintf(out, ", but the %s list is ", listing.key);
                WriteJsonString(out, listing.call.list, listing.call.length);
                fputc('\n', out);
            }
        }
        fprintf(out, "  listing took         %.3f ms\n", listing.call.milliseconds);
    }
    if (comparable && !agrees)
        fprintf(target.err, "pellorvane-probe: the explanation of the %s list disagrees with %s\n", listing.key,
                listing.function);
    return !comparable || agrees;
}
