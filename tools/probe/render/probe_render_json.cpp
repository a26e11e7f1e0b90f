/*
 * Streams the report as a single JSON object, with no tree built in between, so the order of the
 * calls is the order of the members. A listing's object stays open while its category and
 * components add to it, and CloseListing shuts it. Commas are therefore a matter of agreement
 * between the functions: the members up to "formats" bring a comma behind them, the parts that may
 * follow bring one in front, and WriteCategoryEnd returns to commas behind until "agrees", which
 * ends the object. What a call did not yield becomes null or is left out.
 */
#include "render/probe_render_json.h"

#include "records/probe_causes.h"
#include "text/probe_text.h"
#include "records/probe_words.h"

// For texts that come without a length of their own. Where the record keeps one, as for a
// listing's list or a call's output, WriteJsonString is given that length directly.
static void WriteTextJson(FILE *out, LPCWSTR text)
{
    WriteJsonString(out, text, TextLength(text));
}

// Keeps an absent value apart from an empty one: a present but empty text gives "", an absent one
// gives null, and text is then not read.
static void WriteJsonOrNull(FILE *out, bool present, LPCWSTR text)
{
    if (present)
        WriteTextJson(out, text);
    else
        fputs("null", out);
}

/* `"outcome": "crashed", "exception": "0xC0000005"` and what else says how a call in a child ended. */
static void WriteEndMembers(FILE *out, const CallEnd &end, const char *separator = ", ")
{
    // "outcome" is written in every case and without a separator, so the caller puts any comma
    // that must precede it and may follow with members that lead with theirs. The separator stands
    // between members: a comma and a space within a line, or a comma and a new line for a listing.
    // A timeout inside the call itself adds nothing to the outcome; one elsewhere names its place.
    fprintf(out, "\"outcome\": \"%s\"", OutcomeCode(end.outcome));
    if (end.outcome == CALL_CRASHED)
    {
        // A bad answer counts as a crash but has no exception code, so "exception" is null and
        // "invalid_answer" tells why. Otherwise the code has eight hex digits, such as
        // "0xC0000005".
        if (end.bad_answer)
            fprintf(out, "%s\"exception\": null%s\"invalid_answer\": true", separator, separator);
        else
            fprintf(out, "%s\"exception\": \"0x%08lX\"", separator, Hex(static_cast<long>(end.exception)));
    }
    else if (end.outcome == CALL_EXITED)
    {
        fprintf(out, "%s\"exit_code\": %lu", separator, static_cast<unsigned long>(end.exit_code));
        fprintf(out, "%s\"exited_through\": \"%s\"", separator,
                end.exit_way == EXIT_WAY_TERMINATED ? "TerminateProcess" : "ExitProcess");
    }
    else if (end.outcome == CALL_BROKE_CHANNEL)
    {
        // An exit code goes with a thread that ended; for the other breaks the member is absent
        // rather than 0.
        fprintf(out, "%s\"channel_break\": \"%s\"", separator, ChannelBreakCode(end.channel_break));
        if (end.channel_break == CHANNEL_BREAK_THREAD_ENDED)
            fprintf(out, "%s\"exit_code\": %lu", separator, static_cast<unsigned long>(end.exit_code));
    }
    else if (end.outcome == CALL_TIMED_OUT && end.timeout_place != TIMEOUT_IN_CALL)
        fprintf(out, "%s\"timed_out_in\": \"%s\"", separator,
                end.timeout_place == TIMEOUT_IN_LOADER ? "loader" : "count");
}

/* `, "output": "..."` when the call wrote anything. */
static void WriteOutputMember(FILE *out, const CallEnd &end, const char *separator)
{
    // Tested before the length, because a call may have lost output and kept none:
    // "output_dropped" then stands alone. Both members lead with the separator, so some member
    // must already have been written.
    if (end.output_dropped)
        fprintf(out, "%s\"output_dropped\": true", separator);
    if (!end.output_length)
        return;
    fprintf(out, "%s\"output\": ", separator);
    WriteJsonString(out, end.output, end.output_length);
    if (end.output_truncated)
        fprintf(out, "%s\"output_truncated\": true", separator);
}

/* ---- Listings ---- */

static void WriteSideEffects(FILE *out, const char *before, const TrialEffects &effects);

// Every member before "formats" ends with a comma and a new line. That works because "formats" is
// written in all cases, as [] when there is no list. Nothing trails after it: the side effects,
// and later the category or the closing brace, start with what they need.
static void WriteListing(FILE *out, bool isolated, bool registry_overran, const ListingRecord &listing)
{
    bool returned = listing.end.outcome == CALL_RETURNED;
    if (isolated)
    {
        fputs("    ", out);
        WriteEndMembers(out, listing.end, ",\n    ");
        fputs(",\n", out);
    }
    if (listing.end.output_dropped)
        fputs("    \"output_dropped\": true,\n", out);
    // Said of a listing that did not return; for one that did, the member is left out even when
    // the flag is set.
    if (!returned && registry_overran)
        fputs("    \"registry_overran\": true,\n", out);
    if (listing.end.output_length)
    {
        fputs("    \"output\": ", out);
        WriteJsonString(out, listing.end.output, listing.end.output_length);
        fputs(listing.end.output_truncated ? ",\n    \"output_truncated\": true,\n" : ",\n", out);
    }
    if (returned)
        fprintf(out, "    \"result\": %ld,\n", static_cast<long>(listing.call.result));
    else
        fputs("    \"result\": null,\n", out);
    // The call's result, list and length count only after a return. A crashed listing thus shows
    // "result": null, no "list" and an empty "formats".
    bool has_list = returned && listing.call.has_list;
    if (has_list)
    {
        fputs("    \"list\": ", out);
        WriteJsonString(out, listing.call.list, listing.call.length);
        fputs(",\n", out);
    }
    fputs("    \"formats\": [", out);
    // The cursor carries the position from one NextFormatEntry call to the next and has to start
    // at 0. The comma is empty for the first entry and set after it, so two entries come out as
    // ["a", "b"].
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
    if (listing.effects)
        WriteSideEffects(out, ",\n    ", *listing.effects);
}

/* ---- Components ---- */

static void OpenComponent(FILE *out, const GUID &identifier, UINT32 index)
{
    // Leaves the object open behind a trailing comma, so the caller must go on with a member and
    // close the brace itself. The comma between two components belongs to the later one, which is
    // why index 0 gets none.
    char guid[GUID_TEXT_CHARS];
    FormatGuid(identifier, guid);
    fprintf(out, "%s\n      {\n        \"identifier\": \"%s\",\n", index ? "," : "", guid);
}

/* How reading a component's properties ended, when there is more to say than that it returned. */
static void WriteReadEnd(FILE *out, bool isolated, const CallEnd &end)
{
    // Skips the member when the call has no unusual end and no output to tell of. In a run without
    // a child the outcome alone is no reason to write it, but output is: a read that returned and
    // printed something still gets "read" with "outcome": "returned".
    if (!(isolated && end.outcome != CALL_RETURNED) && !end.output_length && !end.output_dropped)
        return;
    fputs("        \"read\": {", out);
    WriteEndMembers(out, end);
    WriteOutputMember(out, end, ", ");
    fputs("},\n", out);
}

// A property can lack a value in two ways. It is null when the call that reads it did not return;
// it is an object without "value" when the call returned but gave no text, and "result" and "type"
// then tell what came instead.
static void WriteProperty(FILE *out, const char *name, const PropertyReading &reading, bool read)
{
    fprintf(out, "        \"%s\": ", name);
    if (!read)
    {
        fputs("null", out);
        return;
    }
    fprintf(out, "{\"result\": %ld, \"type\": %ld", static_cast<long>(reading.result), static_cast<long>(reading.type));
    if (reading.is_text)
    {
        fputs(", \"value\": ", out);
        WriteTextJson(out, reading.value);
    }
    // Keeps two measures apart: "written" is the size that the read reported, "bytes_past" what
    // was found beyond the buffer.
    if (ReadingOverran(reading))
        fprintf(out, ", \"overrun\": {\"buffer_bytes\": %u, \"written\": %lu, \"bytes_past\": %lu}",
                static_cast<unsigned>(VALUE_BUFFER_BYTES), static_cast<unsigned long>(reading.written),
                static_cast<unsigned long>(reading.bytes_past));
    fputs("}", out);
}

static void WriteDecoder(FILE *out, bool isolated, const DecoderRecord &decoder, UINT32 index)
{
    // One call reads both properties and has one end, so either both are objects or both are null.
    bool read = decoder.end.outcome == CALL_RETURNED;
    OpenComponent(out, decoder.reading.identifier, index);
    WriteReadEnd(out, isolated, decoder.end);
    WriteProperty(out, "Media Format", decoder.reading.media_format, read);
    fputs(",\n", out);
    WriteProperty(out, "Media Format Ex", decoder.reading.media_format_ex, read);
    fputs("\n      }", out);
}

// Leads with a comma, so it must follow another member. The caller must also rule out VIEW_NONE:
// the "view" member knows two words, and anything but VIEW_64_BIT would come out as "32-bit".
static void WriteServer(FILE *out, const ServerFacts &server)
{
    fputs(", \"server\": {\"path\": ", out);
    if (server.has_path)
    {
        fputs("{\"registered\": ", out);
        WriteTextJson(out, server.registered);
        fputs(", \"expanded\": ", out);
        WriteTextJson(out, server.expanded);
        if (server.path_too_long)
            fprintf(out, ", \"length\": %lu, \"too_long\": true", static_cast<unsigned long>(server.path_length));
        fputs("}", out);
    }
    else
        fputs("null", out);
    // NULL means that no file was looked at and becomes null, not a string. For MACHINE_OTHER the
    // word alone would lose the value, so the code from the file follows in four hex digits.
    const char *machine = MachineCode(server);
    fprintf(out, ", \"exists\": %s, \"machine\": ", server.exists ? "true" : "false");
    if (machine)
        fprintf(out, "\"%s\"", machine);
    else
        fputs("null", out);
    if (server.machine == MACHINE_OTHER)
        fprintf(out, ", \"machine_code\": \"0x%04X\"", server.machine_code);
    if (server.is_directory)
        fputs(", \"directory\": true", out);
    if (server.open_error)
        fprintf(out, ", \"open_error\": %lu", static_cast<unsigned long>(server.open_error));
    fputs(", \"threading_model\": ", out);
    WriteJsonOrNull(out, server.has_threading_model, server.threading_model);
    if (server.threading_model_truncated)
        fputs(", \"threading_model_truncated\": true", out);
    fprintf(out, ", \"view\": \"%s\"}", server.view == VIEW_64_BIT ? "64-bit" : "32-bit");
}

/* `, "side_effects": [...]`: what the trial changed in the process, each with its values before and after. */
/* `<before>"side_effects": [...]`. */
static void WriteSideEffects(FILE *out, const char *before, const TrialEffects &effects)
{
    // The caller passes the text that goes before the member, because a listing sets it on a line
    // of its own and a trial keeps it inline. With a count of 0 this writes an empty array; a
    // record without effects gets no member, which the callers settle by testing the pointer
    // first.
    fputs(before, out);
    fputs("\"side_effects\": [", out);
    for (UINT32 i = 0; i < effects.count; ++i)
    {
        const SideEffect &effect = effects.effects[i];
        fprintf(out, "%s{\"state\": \"%s\"", i ? ", " : "", SideEffectStateCode(effect.state));
        // What before and after mean depends on the state. For COM they are apartment codes; for a
        // handle they are no pair at all, as before holds its role and after its value. A state
        // without a case here falls to the default and is shown as two 32-bit hex numbers, so one
        // whose numbers mean something else needs its own case.
        switch (effect.state)
        {
        case STATE_COM:
            fprintf(out, ", \"before\": \"%s\", \"after\": \"%s\"", ApartmentCode(effect.before),
                    ApartmentCode(effect.after));
            break;
        case STATE_DIRECTORY:
        case STATE_PATH:
        {
            // The effect holds no text itself; TextChangeOf finds the change that belongs to it.
            // The braces around this case are needed, since C++ does not let a switch jump past
            // the initialisation of the reference into a later case.
            const TextChange &change = TextChangeOf(effects, effect);
            fprintf(out, ", \"from\": %lu, \"before\": ", static_cast<unsigned long>(change.from));
            WriteTextJson(out, change.before);
            fputs(", \"after\": ", out);
            WriteTextJson(out, change.after);
            fprintf(out, ", \"length_before\": %lu, \"length_after\": %lu", static_cast<unsigned long>(change.length_before),
                    static_cast<unsigned long>(change.length_after));
            break;
        }
        case STATE_HEAP:
            fputs(", \"before\": \"valid\", \"after\": \"invalid\"", out);
            break;
        case STATE_HANDLE:
            fprintf(out, ", \"handle\": \"%s\", \"value\": \"0x%08lX\", \"after\": \"closed\"",
                    HandleRoleCode(effect.before), Hex(static_cast<long>(effect.after)));
            break;
        default:
            fprintf(out, ", \"before\": \"0x%08lX\", \"after\": \"0x%08lX\"", Hex(static_cast<long>(effect.before)),
                    Hex(static_cast<long>(effect.after)));
            break;
        }
        fputs("}", out);
    }
    fputs("]", out);
}

/* `, "com_uninitialised_by": {...}` for a trial that began without COM: the trial that took it, or null. */
static void WriteComCulprit(FILE *out, const TrialResult &call)
{
    fputs(", \"com_uninitialised_by\": ", out);
    // Here null says that the trial began without COM and nobody is known to have taken it. A
    // trial that began with COM has no such member, because WriteCreation does not call this for
    // it.
    if (!call.com_culprit_known)
    {
        fputs("null", out);
        return;
    }
    char identifier[GUID_TEXT_CHARS], clsid[GUID_TEXT_CHARS];
    FormatGuid(call.com_culprit_component, identifier);
    FormatGuid(call.com_culprit_class, clsid);
    fprintf(out, "{\"identifier\": \"%s\", \"class\": \"%s\"}", identifier, clsid);
}

static void WriteStateCulprit(FILE *out, const char *separator, SideEffectState state, const StateCulprit &culprit)
{
    char identifier[GUID_TEXT_CHARS], clsid[GUID_TEXT_CHARS];
    FormatGuid(culprit.component, identifier);
    FormatGuid(culprit.clsid, clsid);
    fprintf(out, "%s{\"state\": \"%s\", \"identifier\": \"%s\", \"class\": \"%s\"}", separator,
            SideEffectStateCode(state), identifier, clsid);
}

/* `, "state_changed_by": [...]` for a trial that a changed state explains: who changed which, in state order. */
static void WriteStateCulprits(FILE *out, UINT32 changed_states, const SearchCulprits &by)
{
    fputs(", \"state_changed_by\": [", out);
    // Each state is one bit of the mask, 1 shifted left by its number. The directory's bit is kept
    // because it decides the path's comma: with both bits set the path's entry starts with ", ",
    // and with the path alone it starts with nothing.
    bool directory = changed_states & (1u << STATE_DIRECTORY);
    if (directory)
        WriteStateCulprit(out, "", STATE_DIRECTORY, by.directory);
    if (changed_states & (1u << STATE_PATH))
        WriteStateCulprit(out, directory ? ", " : "", STATE_PATH, by.path);
    fputs("]", out);
}

static void WriteCreation(FILE *out, bool isolated, const EncoderRecord &encoder)
{
    fputs("        \"creation\": ", out);
    // Without a trial the whole of "creation" is null, and nothing else of the trial is looked at.
    if (!encoder.tried)
    {
        fputs("null", out);
        return;
    }
    const CreationTrial &trial = encoder.trial;
    // Guards what is taken from the call's answer. Without a return "hresult" and its name are
    // null, and neither the COM culprit nor the state culprits are written.
    bool returned = trial.end.outcome == CALL_RETURNED;
    char clsid[GUID_TEXT_CHARS];
    FormatGuid(trial.clsid, clsid);
    fprintf(out, "{\"class\": \"%s\", \"class_from\": \"%s\", \"created\": %s, ", clsid,
            trial.table_row ? "table" : "component", TrialCreated(trial) ? "true" : "false");
    // "hresult_name" can be null for two reasons, which "hresult" tells apart: it is null as well
    // when there was no answer, and holds the hex when HresultName has no name for the code.
    const char *name = returned ? HresultName(trial.call.status) : NULL;
    if (returned)
        fprintf(out, "\"hresult\": \"0x%08lX\", \"hresult_name\": ", Hex(trial.call.status));
    else
        fputs("\"hresult\": null, \"hresult_name\": ", out);
    if (name)
        fprintf(out, "\"%s\"", name);
    else
        fputs("null", out);
    fprintf(out, ", \"milliseconds\": %.3f", TrialMilliseconds(trial));
    if (isolated)
    {
        fputs(", ", out);
        WriteEndMembers(out, trial.end);
    }
    WriteOutputMember(out, trial.end, ", ");
    if (trial.retried_alone)
    {
        // The trial keeps the retry's outcome, exception and exit code, not a whole CallEnd, so
        // one is put together for WriteEndMembers. Other fields that it may look at, such as
        // bad_answer and timeout_place, keep what CallEnd() gives them.
        CallEnd retry = CallEnd();
        retry.outcome = trial.retry_outcome;
        retry.exception = trial.retry_exception;
        retry.exit_code = trial.retry_exit_code;
        fputs(", \"retried_alone\": {", out);
        WriteEndMembers(out, retry);
        fputs("}", out);
    }
    BuiltText detail;
    BuildCauseDetail(encoder, &detail);
    fprintf(out, ", \"cause\": \"%s\", \"detail\": ", CauseCode(encoder.cause));
    WriteJsonString(out, detail.text, detail.length);
    if (returned && trial.call.began_without_com)
        WriteComCulprit(out, trial.call);
    // The cause has to be the changed search state, and changed_by may be NULL, so it is tested
    // before it is followed.
    if (returned && encoder.cause == CAUSE_SEARCH_CHANGED && encoder.changed_by)
        WriteStateCulprits(out, trial.call.changed_states, *encoder.changed_by);
    if (encoder.server.view != VIEW_NONE)
        WriteServer(out, encoder.server);
    if (encoder.effects)
        WriteSideEffects(out, ", ", *encoder.effects);
    fputs("}", out);
}

static void WriteEncoder(FILE *out, bool isolated, const EncoderRecord &encoder, UINT32 index)
{
    OpenComponent(out, encoder.reading.identifier, index);
    WriteReadEnd(out, isolated, encoder.read_end);
    // Reading and creating are separate calls with separate ends: read_end decides whether the
    // property has a value, and WriteCreation goes by the trial's end.
    WriteProperty(out, "Media Format", encoder.reading.media_format, encoder.read_end.outcome == CALL_RETURNED);
    fputs(",\n", out);
    WriteCreation(out, isolated, encoder);
    fputs("\n      }", out);
}

/* ---- Categories ---- */

static void WriteCategory(const RenderTarget &target, const ProbeReport &report, const CategoryRecord &category)
{
    FILE *out = target.out;
    bool enumerated = category.end.outcome == CALL_RETURNED;
    // An isolated run in which the enumeration simply returned, with no output, has nothing to
    // add, so the member is left out.
    if (report.isolated && (!enumerated || category.end.output_length || category.end.output_dropped))
    {
        fputs(",\n    \"enumeration\": {", out);
        WriteEndMembers(out, category.end);
        WriteOutputMember(out, category.end, ", ");
        fputs("}", out);
    }
    if (enumerated && FillOverran(category.fill))
        fprintf(out, ",\n    \"fill_overrun\": {\"array_identifiers\": %lu, \"filled\": %lu, \"bytes_past\": %lu, "
                     "\"identifiers_past\": %lu}",
                static_cast<unsigned long>(category.fill.capacity), static_cast<unsigned long>(category.fill.filled),
                static_cast<unsigned long>(category.fill.bytes_past),
                static_cast<unsigned long>(IdentifiersPast(category.fill)));
    // Leaves the array open for the components that PushCategory sends next; nothing but
    // components may be written until WriteCategoryEnd. A failed enumeration opens an array too,
    // so that the end has one to close in either case.
    if (enumerated)
        fprintf(out, ",\n    \"components_result\": %ld,\n    \"components\": [",
                static_cast<long>(category.enumeration_result));
    else
        fputs(",\n    \"components_result\": null,\n    \"components\": [", out);
}

/* `"sequence": {...}`: what the search for company found, when there was one. */
static void WriteSequence(FILE *out, const ProbeReport &report)
{
    const CompanyRecord &record = report.company;
    fprintf(out, "    \"sequence\": {\"search\": \"%s\", \"replayed\": %s, \"culprit\": ",
            CompanySearchCode(record.search), record.replayed ? "true" : "false");
    // record.culprit is used as an index into the encoder records for these two results alone; for
    // others the three culprit members are null.
    bool culprit = record.search == COMPANY_FOUND || record.search == COMPANY_ALONE;
    char guid[GUID_TEXT_CHARS];
    if (culprit)
    {
        FormatGuid(report.encoder_records[record.culprit].reading.identifier, guid);
        CallEnd end = CallEnd();
        end.outcome = record.outcome;
        end.exception = record.exception;
        end.exit_code = record.exit_code;
        fprintf(out, "\"%s\", \"culprit_index\": %lu, \"culprit_end\": {", guid,
                static_cast<unsigned long>(record.culprit));
        WriteEndMembers(out, end);
        fputs("}", out);
    }
    else
        fputs("null, \"culprit_index\": null, \"culprit_end\": null", out);
    fputs(", \"company\": [", out);
    // Stops at whichever comes first, the number of companions or the number the record has room
    // to list. "company_count" still gives the whole number, so a reader can tell that the list
    // was cut.
    for (UINT32 i = 0; i < record.company_count && i < PROBE_COMPANY_LISTED; ++i)
    {
        FormatGuid(report.encoder_records[record.company[i]].reading.identifier, guid);
        fprintf(out, "%s\"%s\"", i ? ", " : "", guid);
    }
    fprintf(out, "], \"company_count\": %lu, \"narrowed\": %s, \"child_processes\": %lu, \"milliseconds\": %.3f, "
                 "\"detail\": ",
            static_cast<unsigned long>(record.company_count), record.narrowed ? "true" : "false",
            static_cast<unsigned long>(record.children), record.milliseconds);
    BuiltText words;
    BuildCompanyWords(report, &words);
    WriteJsonString(out, words.text, words.length);
    fputs("},\n", out);
}

static void WriteCategoryEnd(const RenderTarget &target, const ProbeReport &report, const CategoryRecord &category,
                             const ListingRecord &listing)
{
    FILE *out = target.out;
    bool enumerated = category.end.outcome == CALL_RETURNED;
    // Components end without a new line, so the bracket needs one before it; with none walked it
    // closes directly, as [].
    fputs(category.walked ? "\n    ],\n" : "],\n", out);
    // Appears when components are missing from the array, so its absence means that it is
    // complete.
    if (category.walked < category.count)
        fprintf(out, "    \"components_walked\": %lu,\n", static_cast<unsigned long>(category.walked));
    // This is the time of the listing's own call, not of the walk over the components.
    fprintf(out, "    \"milliseconds\": %.3f,\n", listing.call.milliseconds);
    if (category.kind == PROBE_LISTING_ENCODER)
        fprintf(out, "    \"server_facts_milliseconds\": %.3f,\n", category.facts_milliseconds);
    if (category.kind == PROBE_LISTING_ENCODER && report.company.search != COMPANY_NOT_SOUGHT)
        WriteSequence(out, report);
    if (enumerated && category.enumeration_result == 0)
    {
        fputs("    \"recreated_list\": ", out);
        WriteTextJson(out, category.recreated);
        fputs(",\n", out);
    }
    // Has three values: null says that there was nothing to compare, which is not the same as
    // false. It is the listing's last member and has no comma behind it.
    fprintf(out, "    \"agrees\": %s", category.comparable ? (category.agrees ? "true" : "false") : "null");
}

/* ---- The sink: each listing an object, with its category's members inside ---- */

static void Begin(const RenderTarget &target, const ProbeReport &)
{
    fputs("{\n", target.out);
}

static void OpenListing(const RenderTarget &target, const ProbeReport &report, const ListingRecord &listing)
{
    // The comma depends on the kind, not on a counter, so it relies on PushReport sending the
    // playback listing first. With the order turned round the object would start with a comma.
    fprintf(target.out, "%s  \"%s\": {\n", listing.kind == PROBE_LISTING_PLAYBACK ? "" : ",\n",
            ListingKey(listing.kind));
    WriteListing(target.out, report.isolated, RegistryOverran(report, listing.kind), listing);
}

static void CloseListing(const RenderTarget &target, const ProbeReport &, const ListingRecord &)
{
    fputs("\n  }", target.out);
}

static void WriteDecoderPart(const RenderTarget &target, const ProbeReport &report, const DecoderRecord &decoder,
                             UINT32 index)
{
    WriteDecoder(target.out, report.isolated, decoder, index);
}

static void WriteEncoderPart(const RenderTarget &target, const ProbeReport &report, const EncoderRecord &encoder,
                             UINT32 index)
{
    WriteEncoder(target.out, report.isolated, encoder, index);
}

static void End(const RenderTarget &target, const ProbeReport &report)
{
    // Both listings are closed by now, so the separator's comma and two spaces make this a member
    // beside them. Without such output nothing is added.
    WriteOutputMember(target.out, report.between_calls, ",\n  ");
    fputs("\n}\n", target.out);
}

// The order is essential: the category's members belong inside the listing's object, which is
// still open only when each listing comes with its category. The entries go by position, and since
// begin and end share a type, as do listing and listing_end, a swap of either pair would still
// compile.
const ReportSink json_sink = {SINK_LISTING_WITH_CATEGORY, Begin, OpenListing, CloseListing, WriteCategory,
                              WriteDecoderPart, WriteEncoderPart, WriteCategoryEnd, End};
