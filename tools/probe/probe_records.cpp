#include "probe_records.h"

#include <string.h>

static Cause CauseOfServerStep(const TrialResult &call)
{
    switch (call.failed_step)
    {
    case STEP_LOAD:
        return CAUSE_SERVER_NOT_LOADABLE;
    case STEP_ENTRY:
    case STEP_CLASS_OBJECT:
        return CAUSE_NO_CLASS_OBJECT;
    case STEP_INTERFACE:
        return CAUSE_NO_IBASEFILTER;
    case STEP_FACTORY:
    case STEP_NOT_TRIED:
    case STEP_ALL_SUCCEEDED:
        break;
    }
    /* The factory failed, or COM failed where the server's own road did not. */
    return CAUSE_CREATION_FAILED;
}

Cause DecideCause(const ServerFacts &server, const CreationTrial &trial)
{
    /* What the trial itself shows comes first: facts only explain a failure that COM reported. */
    switch (trial.end.outcome)
    {
    case CALL_RETURNED:
        break;
    case CALL_CRASHED:
        return CAUSE_CRASHED;
    case CALL_EXITED:
        return CAUSE_EXITED;
    case CALL_TIMED_OUT:
        return CAUSE_TIMED_OUT;
    }
    if (trial.call.created)
        return trial.call.refused_filter ? CAUSE_NOT_A_FILTER : CAUSE_CREATED;
    /* COM said it made an object, but gave no IBaseFilter pointer. */
    if (trial.call.status >= 0)
        return CAUSE_NO_IBASEFILTER;
    if (server.view == VIEW_NONE)
        return CAUSE_NOT_REGISTERED;
    if (server.view == VIEW_64_BIT)
        return CAUSE_REGISTERED_64_BIT_ONLY;
    if (!server.has_path)
        return CAUSE_NO_SERVER;
    if (server.path_too_long)
        return CAUSE_SERVER_PATH_TOO_LONG;
    if (!server.exists)
        return CAUSE_SERVER_MISSING;
    /* A file that cannot be read has no machine: the loader's own try says more. */
    if (server.machine != MACHINE_X86 && !server.open_error)
        return CAUSE_SERVER_NOT_32_BIT;
    return CauseOfServerStep(trial.call);
}

const char *CauseCode(Cause cause)
{
    static const char *const codes[] = {
        "created",        "not-registered",    "registered-64-bit-only", "no-server",
        "server-missing", "server-not-32-bit", "server-not-loadable",    "no-class-object",
        "creation-failed", "no-ibasefilter",   "crashed",                "exited",
        "timed-out",      "server-path-too-long", "not-a-filter",
    };
    return codes[cause];
}

LPCWSTR LoadableServerFile(const ServerFacts &server)
{
    // A file with an open_error passes whatever its machine field says, as its headers may not
    // have been readable. The pointer returned leads into server and is valid only as long as that
    // record.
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
    // timeout_seconds and milliseconds are left as they were, so a caller that needs them sets
    // them itself.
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
    // The length bound must hold before list[call.length] is read below. The negated comparison
    // also turns away a NaN time, which call.milliseconds < 0 would let through.
    if (!IsFlag(call.has_list) || !IsWithin(Stored(call.fault), LISTING_FAULT_NONE, LISTING_FAULT_UNTERMINATED) ||
        call.length > FORMAT_LIST_CHARS || !(call.milliseconds >= 0))
        return false;
    // Without a list the length must be 0, while the fault may still be any value in range.
    if (!call.has_list)
        return call.length == 0;
    /* A list is terminated right after its length, unless it filled the buffer without one. */
    if (call.length < FORMAT_LIST_CHARS)
        return call.list[call.length] == 0 && call.fault != LISTING_FAULT_UNTERMINATED;
    return call.fault == LISTING_FAULT_UNTERMINATED;
}

static bool IsValidReading(const PropertyReading &reading)
{
    return IsFlag(reading.is_text) && IsTerminatedWithin(reading.value, VALUE_BUFFER_CHARS);
}

bool IsValidComponentReading(const ComponentReading &reading, bool decoder)
{
    // For an encoder media_format_ex goes unchecked, so nothing may rely on its contents.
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
