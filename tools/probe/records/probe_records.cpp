#include "records/probe_records.h"

#include <string.h>

#include "text/probe_text.h"

/* ---- Verdicts ---- */

enum { LISTING_OK = 0 };

bool ListingFailed(const ListingRecord &listing)
{
    return listing.end.outcome != CALL_RETURNED || listing.call.result != LISTING_OK ||
           listing.call.fault != LISTING_FAULT_NONE;
}

bool ListingRunsOutsideCode(ProbeListingKind kind)
{
    return kind == PROBE_LISTING_ENCODER;
}

const ListingRecord &ListingOf(const ProbeReport &report, ProbeListingKind kind)
{
    return kind == PROBE_LISTING_PLAYBACK ? report.playback : report.encoder;
}

const CategoryRecord &CategoryOf(const ProbeReport &report, ProbeListingKind kind)
{
    return kind == PROBE_LISTING_PLAYBACK ? report.decoders : report.encoders;
}

/* Every call of the walk returned, over every component that the enumeration reported. */
static bool WalkedWhole(const ProbeReport &report, const CategoryRecord &category)
{
    bool whole = category.end.outcome == CALL_RETURNED && category.enumeration_result == 0 &&
                 category.walked == category.count;
    for (UINT32 i = 0; whole && i < category.walked; ++i)
        if (category.kind == PROBE_LISTING_PLAYBACK)
            whole = report.decoder_records[i].end.outcome == CALL_RETURNED;
        else
        {
            const EncoderRecord &encoder = report.encoder_records[i];
            whole = encoder.read_end.outcome == CALL_RETURNED &&
                    (!encoder.tried || encoder.trial.end.outcome == CALL_RETURNED);
        }
    return whole;
}

void DecideAgreement(ProbeReport *report, ProbeListingKind kind)
{
    CategoryRecord &category = kind == PROBE_LISTING_PLAYBACK ? report->decoders : report->encoders;
    const ListingRecord &listing = ListingOf(*report, kind);
    category.comparable = WalkedWhole(*report, category) && listing.end.outcome == CALL_RETURNED &&
                          listing.call.has_list && listing.call.fault == LISTING_FAULT_NONE;
    category.agrees = category.comparable && TextLength(category.recreated) == listing.call.length &&
                      SameUnits(category.recreated, listing.call.list, listing.call.length);
}

int ReportExitCode(const ProbeReport &report)
{
    if (report.playback.failed || report.encoder.failed)
        return PROBE_EXIT_LISTING_FAILED;
    bool disagrees = report.explained && ((report.decoders.comparable && !report.decoders.agrees) ||
                                          (report.encoders.comparable && !report.encoders.agrees));
    return disagrees ? PROBE_EXIT_DISAGREES : PROBE_EXIT_OK;
}

int QueryExitCode(const ListingRecord &listing, LPCWSTR format_name)
{
    if (listing.failed || !listing.call.has_list)
        return PROBE_EXIT_LISTING_FAILED;
    return ListHasEntry(listing.call.list, listing.call.length, format_name) ? PROBE_EXIT_OK : PROBE_EXIT_NOT_LISTED;
}

bool ReadingOverran(const PropertyReading &reading)
{
    return reading.written > VALUE_BUFFER_BYTES || reading.bytes_past > 0;
}

bool FillOverran(const FillCheck &fill)
{
    return fill.bytes_past > 0;
}

UINT32 IdentifiersPast(const FillCheck &fill)
{
    const UINT32 guid_bytes = sizeof(GUID);
    return (fill.bytes_past + guid_bytes - 1) / guid_bytes;
}

bool RegistryOverran(const ProbeReport &report, ProbeListingKind kind)
{
    if (!report.explained)
        return false;
    const CategoryRecord &category = CategoryOf(report, kind);
    if (FillOverran(category.fill))
        return true;
    for (UINT32 i = 0; i < category.walked; ++i)
    {
        if (kind == PROBE_LISTING_PLAYBACK)
        {
            const DecoderRecord &decoder = report.decoder_records[i];
            if (decoder.end.outcome == CALL_RETURNED && (ReadingOverran(decoder.reading.media_format) ||
                                                         ReadingOverran(decoder.reading.media_format_ex)))
                return true;
        }
        else if (report.encoder_records[i].read_end.outcome == CALL_RETURNED &&
                 ReadingOverran(report.encoder_records[i].reading.media_format))
            return true;
    }
    return false;
}

bool TrialCreated(const CreationTrial &trial)
{
    return trial.end.outcome == CALL_RETURNED && trial.call.created;
}

double TrialMilliseconds(const CreationTrial &trial)
{
    return trial.end.outcome == CALL_RETURNED ? trial.call.milliseconds : trial.end.milliseconds;
}

LPCWSTR LoadableServerFile(const ServerFacts &server)
{
    bool loadable = server.view == VIEW_32_BIT && server.has_path && !server.path_too_long && server.exists &&
                    !server.is_directory && (server.machine == MACHINE_X86 || server.open_error);
    return loadable ? server.expanded : NULL;
}

void AppendOutput(CallEnd *to, const CallEnd &from)
{
    /* Units stand for bytes here: a unit is at least one byte of UTF-8, so nothing beyond the capacity fits. */
    UINT32 room = PROBE_OUTPUT_BYTES - to->output_length;
    UINT32 taken = from.output_length < room ? from.output_length : room;
    memcpy(to->output + to->output_length, from.output, taken * sizeof(WCHAR));
    to->output_length += taken;
    to->output[to->output_length] = 0;
    to->output_truncated = to->output_truncated || from.output_truncated || taken < from.output_length;
}

void SetReturnedHere(CallEnd *end)
{
    end->outcome = CALL_RETURNED;
    end->exception = 0;
    end->exit_code = 0;
    end->bad_answer = false;
    end->output_length = 0;
    end->output_truncated = false;
    end->output[0] = 0;
}

/* ---- Answers ---- */

/* A bool's byte, read without trusting it to be a bool. */
static bool IsFlag(const bool &flag)
{
    unsigned char stored;
    memcpy(&stored, &flag, 1);
    return stored <= 1;
}

/* An enumeration's stored value, read as the integer it is: a forged one is no value of the type. */
template <typename Enumeration> static long Stored(const Enumeration &field)
{
    int value;
    static_assert(sizeof field == sizeof value, "enumerations are int-sized");
    memcpy(&value, &field, sizeof value);
    return value;
}

static bool IsTerminatedWithin(const WCHAR *text, size_t capacity)
{
    for (size_t i = 0; i < capacity; ++i)
        if (!text[i])
            return true;
    return false;
}

static bool IsWithin(long value, long first, long last)
{
    return value >= first && value <= last;
}

bool IsValidListingResult(const ListingResult &call)
{
    if (!IsFlag(call.has_list) || !IsWithin(Stored(call.fault), LISTING_FAULT_NONE, LISTING_FAULT_UNTERMINATED) ||
        call.length > FORMAT_LIST_CHARS || !(call.milliseconds >= 0))
        return false;
    if (!call.has_list)
        return call.length == 0;
    /* A list is terminated right after its length, unless it filled the buffer without one. */
    if (call.length < FORMAT_LIST_CHARS)
        return call.list[call.length] == 0 && call.fault != LISTING_FAULT_UNTERMINATED;
    return call.fault == LISTING_FAULT_UNTERMINATED;
}

static bool IsValidReading(const PropertyReading &reading)
{
    return IsFlag(reading.is_text) && IsTerminatedWithin(reading.value, VALUE_BUFFER_CHARS) &&
           reading.bytes_past <= PROBE_GUARD_BYTES;
}

bool IsValidFillCheck(const FillCheck &fill)
{
    return fill.bytes_past <= PROBE_GUARD_BYTES;
}

bool IsValidComponentReading(const ComponentReading &reading, bool decoder)
{
    return IsValidReading(reading.media_format) && (!decoder || IsValidReading(reading.media_format_ex));
}

bool IsValidTrialResult(const TrialResult &call)
{
    /* A created filter leaves nothing to try step by step. */
    return IsFlag(call.created) && IsFlag(call.refused_filter) && (!call.refused_filter || call.created) &&
           IsFlag(call.step_null_pointer) && IsWithin(Stored(call.failed_step), STEP_NOT_TRIED, STEP_ALL_SUCCEEDED) &&
           call.milliseconds >= 0 && IsTerminatedWithin(call.load_message, PROBE_MESSAGE_CHARS) &&
           (!call.created || call.failed_step == STEP_NOT_TRIED);
}
