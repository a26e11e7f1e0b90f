/*
 * Writes the report for a person to read: both lists first, by line or raw, and for an explained
 * run a section for each category with its components. PushReport calls the sink's functions at
 * the end, which pass each record to the helpers above them. Values that come from the registry, a
 * listing or a call's output go through the escaping writers. Labels fill 23 characters, indent
 * included, so that the values line up. A component whose read did not return takes a shorter
 * path, through WriteUnread.
 */
#include "render/probe_render_text.h"

#include "records/probe_causes.h"
#include "text/probe_text.h"
#include "records/probe_words.h"

/* Registry strings reach the terminal only escaped. */
static void WriteSafe(FILE *out, LPCWSTR text)
{
    // For texts without a stored length; the list and captured output pass theirs to WriteSafeText
    // directly.
    WriteSafeText(out, text, TextLength(text));
}

/* A value in quotes, with JSON's escapes: exact, and one line. */
static void WriteQuoted(FILE *out, LPCWSTR text)
{
    WriteQuotedText(out, text, TextLength(text));
}

// WriteOutputLine says "4096 bytes" and "4 MiB" as plain text, which would not follow a change of
// the constants; this stops the build instead. 4u << 20 is 4194304 bytes, or 2097152 units when a
// WCHAR has two bytes.
static_assert(PROBE_OUTPUT_BYTES == 4096 && PROBE_KEPT_OUTPUT_UNITS * sizeof(WCHAR) == 4u << 20,
              "the output line's words give both bounds");

/* "    output             ..." when a call wrote anything. */
static void WriteOutputLine(FILE *out, const char *label, const CallEnd &end)
{
    // Dropped output earns a line even when none was kept. The closing words then differ: "(not
    // kept: ...)" stands alone, while " (and more, not kept: ...)" follows the part that was kept.
    if (!end.output_length && !end.output_dropped)
        return;
    fprintf(out, "%-23s", label);
    WriteSafeText(out, end.output, end.output_length);
    if (end.output_truncated)
        fputs(" (cut at 4096 bytes)", out);
    if (end.output_dropped)
        fputs(end.output_length ? " (and more, not kept: the probe keeps 4 MiB of output in all)"
                                : "(not kept: the probe keeps 4 MiB of output in all)", out);
    fputc('\n', out);
}

/* ---- Listings ---- */

/* "(the encoder listing crashed (...); see the components marked crashed)", pointing only at what is marked. */
static void WriteUnreturnedListing(const RenderTarget &target, const ProbeReport &report, const ListingRecord &listing)
{
    // Writes no new line, as the line form and the raw form each end the line themselves. Without
    // --explain, an encoder listing that crashed reads "(the encoder listing crashed (exception
    // 0xC0000005); --explain looks for the component that did it)".
    fprintf(target.out, "(the %s listing ", ListingKey(listing.kind));
    WriteCallEnd(target.out, listing.end);
    /* The walk handed the same library guarded buffers: what it did to them, it did to the listing's.  Only the
     * encoder listing runs code that the probe can point at; a listing never called, none. */
    if (RegistryOverran(report, listing.kind))
        fputs("; the registry library overran the buffers the probe handed it (see the lines marked overran), "
              "so the listing's own were most likely overrun too",
              target.out);
    else if (ListingRunsOutsideCode(listing.kind) && listing.end.timeout_place != TIMEOUT_IN_COUNT)
    {
        // The same word stands on a component's own lines, so a reader can search for it. It is
        // offered as a pointer only after AnyComponentMarked confirms that such a component
        // exists; otherwise the text says that there is none and adds what the search for company
        // has to tell, if anything.
        const char *mark = OutcomeCode(listing.end.outcome);
        if (!target.explain)
            fputs("; --explain looks for the component that did it", target.out);
        else if (AnyComponentMarked(report, listing.kind, listing.end.outcome))
            fprintf(target.out, "; see the components marked %s", mark);
        else
        {
            fprintf(target.out, "; no component is marked %s", mark);
            BuiltText words;
            BuildCompanyWords(report, &words);
            if (words.length)
            {
                fputs(": ", target.out);
                WriteSafeText(target.out, words.text, words.length);
            }
        }
    }
    fputc(')', target.out);
}

static void WriteListingLines(const RenderTarget &target, const ProbeReport &report, const ListingRecord &listing)
{
    FILE *out = target.out;
    fprintf(out, "%s:\n", listing.kind == PROBE_LISTING_PLAYBACK ? "Playback formats" : "Encoder formats");
    // The end is tested before the result, since a call that did not return has no result to show.
    if (listing.end.outcome != CALL_RETURNED)
    {
        fputs("  ", out);
        WriteUnreturnedListing(target, report, listing);
        fputc('\n', out);
        return;
    }
    if (listing.call.result != 0)
    {
        fprintf(out, "  (listing failed: result %ld)\n", static_cast<long>(listing.call.result));
        return;
    }
    // entries serves the "(none)" line alone: a listing that worked but yields no entry would
    // otherwise leave a bare heading that looks cut off.
    size_t cursor = 0, entries = 0;
    FormatEntry entry;
    while (NextFormatEntry(listing.call.list, listing.call.length, &cursor, &entry))
    {
        fputs("  ", out);
        WriteSafeText(out, entry.start, entry.length);
        fputc('\n', out);
        ++entries;
    }
    if (!entries)
        fputs("  (none)\n", out);
}

static void WriteListingRaw(const RenderTarget &target, const ProbeReport &report, const ListingRecord &listing)
{
    // Puts the whole list on one line, undivided but still escaped. An ending or a failed result
    // takes the list's place in brackets, so each listing fills one line whatever happened.
    FILE *out = target.out;
    fprintf(out, "%s: ", ListingKey(listing.kind));
    if (listing.end.outcome != CALL_RETURNED)
        WriteUnreturnedListing(target, report, listing);
    else if (listing.call.result != 0)
        fprintf(out, "(listing failed: result %ld)", static_cast<long>(listing.call.result));
    else
        WriteSafeText(out, listing.call.list, listing.call.length);
    fputc('\n', out);
}

/* ---- Components ---- */

static void OpenComponent(FILE *out, const GUID &identifier)
{
    char guid[GUID_TEXT_CHARS];
    FormatGuid(identifier, guid);
    fprintf(out, "  %s\n", guid);
}

static void WriteProperty(FILE *out, const char *name, const PropertyReading &reading, const CallEnd &end)
{
    // The indent, the padded name and the space make 23 characters, the column that the other
    // labelled lines use.
    fprintf(out, "    %-18s ", name);
    // The order of these tests matters. The reading means nothing unless the call returned, and a
    // text is shown as soon as there is one; what remains is a registry failure or, with a good
    // result, a value of another type.
    if (end.outcome != CALL_RETURNED)
    {
        fputs("not read: reading ", out);
        WriteCallEnd(out, end);
    }
    else if (reading.is_text)
        WriteQuoted(out, reading.value);
    else if (reading.result != QXINTRFC_OK)
        fprintf(out, "not read: registry result %ld (0x%08lX), the registry library's code; the listing skips this "
                     "property, as Pellorvane.dll does",
                static_cast<long>(reading.result), Hex(reading.result));
    else
        fprintf(out, "not a text: type %ld", static_cast<long>(reading.type));
    fputc('\n', out);
    // The overrun is a second line about the same read, so it needs a call that returned.
    if (end.outcome != CALL_RETURNED || !ReadingOverran(reading))
        return;
    fputs("    overran            the read ", out);
    // The size that the read reported and the bytes found past the buffer are separate findings,
    // and either may be missing. If just the report is too large, the line says so and ends with
    // "wrote none past it".
    if (reading.written > VALUE_BUFFER_BYTES)
        fprintf(out, "said it wrote %lu bytes into the %u-byte buffer, and ", static_cast<unsigned long>(reading.written),
                static_cast<unsigned>(VALUE_BUFFER_BYTES));
    if (reading.bytes_past)
        fprintf(out, "wrote %lu bytes past the %u-byte buffer: in a host's process they land on whatever lies "
                     "there; the probe's guard took them, and no filter is to blame\n",
                static_cast<unsigned long>(reading.bytes_past), static_cast<unsigned>(VALUE_BUFFER_BYTES));
    else
        fputs("wrote none past it\n", out);
}

/* A component whose reading ended the child: its identifier, when the child published it before the read. */
static bool WriteUnread(FILE *out, const ComponentReading &reading, bool identified, const CallEnd &end)
{
    // Returns true when it has written all there is to say, and the caller must then stop, or the
    // component would appear twice. The identifier is printed only if identified is set; without
    // it the reading holds none to rely on.
    if (end.outcome == CALL_RETURNED)
        return false;
    if (identified)
        OpenComponent(out, reading.identifier);
    else
        fputs("  (a component whose properties could not be read)\n", out);
    // The end is not CALL_RETURNED here, so this prints "not read" and how the call ended. One
    // property line is enough, for a decoder too, as the same call reads both.
    WriteProperty(out, "Media Format", reading.media_format, end);
    WriteOutputLine(out, "    output", end);
    return true;
}

static void WriteDecoder(FILE *out, const DecoderRecord &decoder)
{
    if (WriteUnread(out, decoder.reading, decoder.identified, decoder.end))
        return;
    OpenComponent(out, decoder.reading.identifier);
    WriteProperty(out, "Media Format", decoder.reading.media_format, decoder.end);
    WriteProperty(out, "Media Format Ex", decoder.reading.media_format_ex, decoder.end);
    WriteOutputLine(out, "    output", decoder.end);
}

static void WriteServer(FILE *out, const ServerFacts &server)
{
    // With no registry view there was no server to look up, and the line is left out.
    if (server.view == VIEW_NONE)
        return;
    fputs("    server             ", out);
    if (server.has_path)
        WriteSafe(out, server.expanded);
    else
        fputs("(none)", out);
    fprintf(out, " (%s view", server.view == VIEW_64_BIT ? "64-bit" : "32-bit");
    // The registered form is added when expanding changed it, for instance from %SystemRoot%\a.dll
    // to C:\Windows\a.dll; otherwise it would say the same twice.
    if (server.has_path && !SameWide(server.registered, server.expanded))
    {
        fputs(", registered as ", out);
        WriteSafe(out, server.registered);
    }
    if (server.path_too_long)
        fprintf(out, ", %lu characters", static_cast<unsigned long>(server.path_length));
    // At most one of these facts is printed, and an earlier one hides the later: a directory is
    // not also called a file that cannot be opened, and a missing file gets no machine.
    // MACHINE_UNKNOWN adds no word.
    if (server.is_directory)
        fputs(", a directory", out);
    else if (server.has_path && !server.exists)
        fputs(", no such file", out);
    else if (server.open_error)
        fprintf(out, ", cannot be opened: error %lu", static_cast<unsigned long>(server.open_error));
    else if (server.machine == MACHINE_OTHER)
        fprintf(out, ", machine 0x%04X", server.machine_code);
    else if (server.machine != MACHINE_UNKNOWN)
        fprintf(out, ", %s", MachineCode(server));
    if (server.has_threading_model)
    {
        fputs(", ThreadingModel ", out);
        WriteSafe(out, server.threading_model);
        if (server.threading_model_truncated)
            fputs("...", out);
    }
    fputs(")\n", out);
}

static void WriteCreation(FILE *out, const EncoderRecord &encoder)
{
    // Everything below reads the trial, which has content only if one was made.
    if (!encoder.tried)
    {
        fputs("    creation           not tried without a text \"Media Format\"\n", out);
        return;
    }
    const CreationTrial &trial = encoder.trial;
    char clsid[GUID_TEXT_CHARS];
    FormatGuid(trial.clsid, clsid);
    fprintf(out, "    filter class       %s", clsid);
    // table_row is both the test and the text: it holds the matching row, and NULL means that the
    // class is the component's own identifier.
    if (trial.table_row)
    {
        fputs(" from the encoder class table (", out);
        WriteQuoted(out, trial.table_row);
        fputs(")\n", out);
    }
    else
        fputs(", the component's own identifier, as its \"Media Format\" matches no row of the encoder class "
              "table\n",
              out);

    fputs("    creation           ", out);
    if (trial.end.outcome == CALL_RETURNED)
    {
        // A known code reads "not created, E_ACCESSDENIED (0x80070005)"; one without a name leaves
        // out the brackets and shows the hex alone.
        const char *name = HresultName(trial.call.status);
        fprintf(out, "%s, %s%s0x%08lX%s", TrialCreated(trial) ? "created" : "not created", name ? name : "",
                name ? " (" : "", Hex(trial.call.status), name ? ")" : "");
    }
    else if (trial.end.outcome == CALL_TIMED_OUT)
    {
        // Worded here and not by WriteCallEnd, so that the line can say when the time ran out
        // while a DLL was loading.
        fprintf(out, "timed out after %u s", trial.end.timeout_seconds);
        if (trial.end.timeout_place == TIMEOUT_IN_LOADER)
            fputs(" loading a DLL (in a DllMain)", out);
    }
    else
        WriteCallEnd(out, trial.end);
    fprintf(out, ", %.3f ms\n", TrialMilliseconds(trial));

    BuiltText detail;
    BuildCauseDetail(encoder, &detail);
    fprintf(out, "    cause              %s: ", CauseCode(encoder.cause));
    WriteSafeText(out, detail.text, detail.length);
    fputc('\n', out);
    WriteServer(out, encoder.server);
    if (encoder.effects)
    {
        // Uses the cause's buffer again, so the cause must have been written out before this.
        BuildSideEffectWords(*encoder.effects, &detail);
        fputs("    side effects       ", out);
        WriteSafeText(out, detail.text, detail.length);
        fputc('\n', out);
    }
    // Labelled apart from "output", which WriteEncoder uses for what the reading printed; both may
    // appear under one component.
    WriteOutputLine(out, "    creation output", trial.end);
}

static void WriteEncoder(FILE *out, const EncoderRecord &encoder)
{
    // If the read failed, no creation line follows, not even that it was not tried.
    if (WriteUnread(out, encoder.reading, encoder.identified, encoder.read_end))
        return;
    OpenComponent(out, encoder.reading.identifier);
    WriteProperty(out, "Media Format", encoder.reading.media_format, encoder.read_end);
    WriteOutputLine(out, "    output", encoder.read_end);
    WriteCreation(out, encoder);
}

/* ---- Categories ---- */

static void WriteCategory(const RenderTarget &target, const ProbeReport &, const CategoryRecord &category)
{
    FILE *out = target.out;
    // The bracket opened here is closed by whichever branch follows, so a new branch has to begin
    // with "):". The new line in front sets the section off from the lists above.
    fprintf(out, "\n%s (", CategoryTitle(category.kind));
    WriteSafe(out, CategoryName(category.kind));
    if (category.end.outcome != CALL_RETURNED)
    {
        fputs("): enumerating ", out);
        WriteCallEnd(out, category.end);
        fputc('\n', out);
    }
    else if (category.enumeration_result != 0)
        fprintf(out, "): enumeration failed with result %ld\n", static_cast<long>(category.enumeration_result));
    else
        fprintf(out, "): %lu component%s\n", static_cast<unsigned long>(category.count),
                category.count == 1 ? "" : "s");
    // Independent of the enumeration's result: a call that returned can have overrun the array
    // whether it reported success or failure.
    if (category.end.outcome == CALL_RETURNED && FillOverran(category.fill))
        fprintf(out, "  fill overran         the registry library's fill call wrote %lu bytes (%lu identifier%s) past "
                     "the array of %lu that its count call sized, and left a count of %lu: in a host's process they "
                     "land on its heap; the probe's guard took them, and no filter is to blame\n",
                static_cast<unsigned long>(category.fill.bytes_past),
                static_cast<unsigned long>(IdentifiersPast(category.fill)),
                IdentifiersPast(category.fill) == 1 ? "" : "s", static_cast<unsigned long>(category.fill.capacity),
                static_cast<unsigned long>(category.fill.filled));
    WriteOutputLine(out, "  enumeration output", category.end);
}

/* What the listing's calls left changed: no filter is named, as the listing does not tell which one did it. */
static void WriteListingEffects(FILE *out, bool isolated, const TrialEffects &effects)
{
    // The listing is one call over all its filters, so its effects have no single component to
    // stand under and go at the category's end.
    BuiltText words;
    BuildSideEffectWords(effects, &words);
    fputs("  listing side effects ", out);
    WriteSafeText(out, words.text, words.length);
    fputs("; the listing's calls left this, and do not tell which of its filters did it", out);
    fputs(isolated ? "; the walk began in a fresh child process\n" : "\n", out);
}

static void WriteCategoryEnd(const RenderTarget &target, const ProbeReport &report, const CategoryRecord &category,
                             const ListingRecord &listing)
{
    FILE *out = target.out;
    // For example, 12 counted and 9 walked gives "3 more not walked". Without this line a short
    // section would pass for a complete one.
    if (category.walked < category.count)
        fprintf(out, "  (%lu more not walked: the category changed when a new child process enumerated it, "
                     "or there is no memory for so many)\n",
                static_cast<unsigned long>(category.count - category.walked));

    // Rebuilding the list needs an enumeration that succeeded. Comparable is asked before agrees,
    // because agrees says nothing when there was no list to compare with. When the two differ,
    // both are shown in quotes, so that a difference in spaces can be seen.
    if (category.end.outcome == CALL_RETURNED && category.enumeration_result == 0)
    {
        fputs("  recreated list       ", out);
        WriteQuoted(out, category.recreated);
        if (!category.comparable)
            fputs(" (nothing to compare with)\n", out);
        else if (category.agrees)
            fprintf(out, ", the same as the %s list\n", ListingKey(listing.kind));
        else
        {
            fprintf(out, ", but the %s list is ", ListingKey(listing.kind));
            WriteQuotedText(out, listing.call.list, listing.call.length);
            fputc('\n', out);
        }
    }
    fprintf(out, "  listing took         %.3f ms\n", listing.call.milliseconds);
    // The listing's output and effects are held back until here, so a run that is not explained,
    // which has no categories, prints its lists without them.
    WriteOutputLine(out, "  listing output", listing.end);
    if (listing.effects)
        WriteListingEffects(out, report.isolated, *listing.effects);
}

/* ---- The sink ---- */

static void Nothing(const RenderTarget &, const ProbeReport &)
{
}

static void End(const RenderTarget &target, const ProbeReport &report)
{
    /* Like the calls' own output, shown with the explanation only: the lists stay as they are. */
    if (target.explain)
        WriteOutputLine(target.out, "output between calls", report.between_calls);
}

static void WriteListing(const RenderTarget &target, const ProbeReport &report, const ListingRecord &listing)
{
    // Anything but raw gets the line form; JSON does not come this way, as RenderReport gives it
    // another sink.
    if (target.output == PROBE_OUTPUT_RAW)
        WriteListingRaw(target, report, listing);
    else
        WriteListingLines(target, report, listing);
}

// A list has nothing to close, but PushReport calls every member without testing for NULL, so the
// entry must be a function.
static void EndListing(const RenderTarget &, const ProbeReport &, const ListingRecord &)
{
}

static void WriteDecoderPart(const RenderTarget &target, const ProbeReport &, const DecoderRecord &decoder, UINT32)
{
    WriteDecoder(target.out, decoder);
}

static void WriteEncoderPart(const RenderTarget &target, const ProbeReport &report, const EncoderRecord &encoder,
                             UINT32 index)
{
    WriteEncoder(target.out, encoder);
    const CompanyRecord &company = report.company;
    // The index is compared only after a search that named a culprit; without the first test the
    // component whose position happened to equal culprit would get the line.
    if ((company.search != COMPANY_FOUND && company.search != COMPANY_ALONE) || company.culprit != index)
        return;
    BuiltText words;
    BuildCompanyWords(report, &words);
    fputs("    in company         ", target.out);
    WriteSafeText(target.out, words.text, words.length);
    fprintf(target.out, " (%lu child process%s, %.3f ms)\n", static_cast<unsigned long>(company.children),
            company.children == 1 ? "" : "es", company.milliseconds);
}

// Takes both listings before any category, which keeps the two lists together at the top. The
// entries go by position and must follow the order in ReportSink.
const ReportSink text_sink = {SINK_LISTINGS_FIRST, Nothing,          WriteListing,     EndListing, WriteCategory,
                              WriteDecoderPart,    WriteEncoderPart, WriteCategoryEnd, End};
