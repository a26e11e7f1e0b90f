#include "records/probe_records.h"

#include <stdlib.h>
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

bool AnyComponentMarked(const ProbeReport &report, ProbeListingKind kind, CallOutcome outcome)
{
    if (!report.explained)
        return false;
    const CategoryRecord &category = CategoryOf(report, kind);
    for (UINT32 i = 0; i < category.walked; ++i)
        if (kind == PROBE_LISTING_PLAYBACK)
        {
            if (report.decoder_records[i].end.outcome == outcome)
                return true;
        }
        else
        {
            const EncoderRecord &encoder = report.encoder_records[i];
            if (encoder.read_end.outcome == outcome || (encoder.tried && encoder.trial.end.outcome == outcome))
                return true;
        }
    return false;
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

/* ---- Kept texts ---- */

enum { TEXT_BLOCK_UNITS = 32768 }; /* 64 KB: room for the longest output or path many times over */

struct TextBlock
{
    TextBlock *next;
    size_t used;
    WCHAR units[TEXT_BLOCK_UNITS];
};

const WCHAR *KeepText(TextStore *store, const WCHAR *text, size_t length)
{
    if (length >= TEXT_BLOCK_UNITS)
        return NULL;
    TextBlock *block = store->blocks;
    if (!block || TEXT_BLOCK_UNITS - block->used <= length)
    {
        block = static_cast<TextBlock *>(malloc(sizeof(TextBlock)));
        if (!block)
            return NULL;
        block->next = store->blocks;
        block->used = 0;
        store->blocks = block;
    }
    WCHAR *kept = block->units + block->used;
    memcpy(kept, text, length * sizeof(WCHAR));
    kept[length] = 0;
    block->used += length + 1;
    return kept;
}

void FreeTextStore(TextStore *store)
{
    while (store->blocks)
    {
        TextBlock *next = store->blocks->next;
        free(store->blocks);
        store->blocks = next;
    }
    store->output_units = 0;
}

void KeepOutput(TextStore *store, const WCHAR *output, UINT32 length, bool truncated, CallEnd *end)
{
    /* Whole or not at all: a cut says where the call's own output was cut, never where the store was full. */
    bool fits = length <= PROBE_KEPT_OUTPUT_UNITS - store->output_units;
    end->output = length && fits ? KeepText(store, output, length) : NULL;
    end->output_length = end->output ? length : 0;
    end->output_truncated = truncated;
    end->output_dropped = length && !end->output;
    store->output_units += end->output_length;
}

void AppendOutput(TextStore *store, CallEnd *to, const CallEnd &from)
{
    bool truncated = to->output_truncated || from.output_truncated;
    to->output_dropped = to->output_dropped || from.output_dropped;
    if (!to->output_length)
    {
        /* Already kept: shared, not copied. */
        to->output = from.output;
        to->output_length = from.output_length;
        to->output_truncated = truncated;
        return;
    }
    if (!from.output_length)
    {
        to->output_truncated = truncated;
        return;
    }
    /* Units stand for bytes here: a unit is at least one byte of UTF-8, so nothing beyond the capacity fits. */
    WCHAR joined[PROBE_OUTPUT_BYTES];
    UINT32 room = PROBE_OUTPUT_BYTES - to->output_length;
    UINT32 taken = from.output_length < room ? from.output_length : room;
    memcpy(joined, to->output, to->output_length * sizeof(WCHAR));
    memcpy(joined + to->output_length, from.output, taken * sizeof(WCHAR));
    CallEnd kept = {};
    KeepOutput(store, joined, to->output_length + taken, truncated || taken < from.output_length, &kept);
    /* A store without room for the join keeps what *to held, and says that the rest was dropped. */
    if (kept.output_dropped)
    {
        to->output_dropped = true;
        return;
    }
    to->output = kept.output;
    to->output_length = kept.output_length;
    to->output_truncated = kept.output_truncated;
}

void SetReturnedHere(CallEnd *end)
{
    end->outcome = CALL_RETURNED;
    end->exception = 0;
    end->exit_code = 0;
    end->bad_answer = false;
    end->output_length = 0;
    end->output_truncated = false;
    end->output = NULL;
    end->output_dropped = false;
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
           (!call.created || call.failed_step == STEP_NOT_TRIED) && IsFlag(call.began_without_com) &&
           IsFlag(call.com_culprit_known) && (!call.com_culprit_known || call.began_without_com) &&
           (call.changed_states & ~static_cast<UINT32>(PROBE_SEARCH_STATES)) == 0;
}

static bool IsValidTextChange(const TextChange &change)
{
    return IsTerminatedWithin(change.before, PROBE_EFFECT_TEXT_CHARS + 1) &&
           IsTerminatedWithin(change.after, PROBE_EFFECT_TEXT_CHARS + 1) && change.from <= change.length_before &&
           change.from <= change.length_after;
}

/* Each state at most once, in order; handles once each, after the rest. */
static bool IsValidEffect(const SideEffect &effect, const SideEffect *previous)
{
    if (effect.state >= STATE_COUNT)
        return false;
    if (previous && (effect.state < previous->state ||
                     (effect.state == previous->state && (effect.state != STATE_HANDLE || effect.before <= previous->before))))
        return false;
    switch (effect.state)
    {
    case STATE_COM:
        return effect.before < APARTMENT_KIND_COUNT && effect.after < APARTMENT_KIND_COUNT;
    case STATE_HANDLE:
        return effect.before < HANDLE_ROLE_COUNT;
    default:
        return true;
    }
}

bool IsValidTrialEffects(const TrialEffects &effects)
{
    if (effects.count > PROBE_SIDE_EFFECTS)
        return false;
    for (UINT32 i = 0; i < effects.count; ++i)
        if (!IsValidEffect(effects.effects[i], i ? &effects.effects[i - 1] : NULL))
            return false;
    return IsValidTextChange(effects.directory) && IsValidTextChange(effects.path);
}
