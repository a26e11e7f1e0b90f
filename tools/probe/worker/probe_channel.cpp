/*
 * Writes and checks the records that pass through the shared channel. Each record carries the
 * number of the request it belongs to, so a leftover from an earlier request does not pass for a
 * current one. The child fills in a record's data and then its marker, and the parent tests marker
 * and number on its copy before it uses the data. After foreign code ran, the child compares the
 * channel with its own copies, and calls RestoreChannel and then RecordBreak if they differ.
 */
#include "worker/probe_channel.h"

#include <string.h>

/* Whatever the other side reads after it sees a marker was written before the marker. */
static void Fence(void)
{
    // A full barrier, for the compiler as well as the processor: without it the marker could
    // become visible before the data.
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
}

/* ---- The parent's checks ---- */

void PrepareChannel(WorkerChannel *channel)
{
    channel->head_guard = CHANNEL_GUARD_MAGIC;
    channel->tail_guard = CHANNEL_GUARD_MAGIC;
}

bool IsReadyAnswer(const WorkerChannel &copy)
{
    return copy.answer_magic == CHANNEL_ANSWER_MAGIC && copy.answer_sequence == 0 && copy.answer_task == TASK_READY;
}

static bool HasValidFields(const WorkerAnswer &answer, UINT32 task)
{
    // Validation goes by the task that was requested. TASK_READY and unknown numbers fall through
    // to false, so they never count as an answer to a request.
    switch (task)
    {
    case TASK_LISTING:
        return IsValidListingResult(answer.listing) && IsValidTrialEffects(answer.effects);
    case TASK_ENUMERATE:
        // A failed enumeration must report a count of 0, so a result of -1 with a count of 3 is
        // refused.
        return (answer.enumeration.result != 0 ? answer.enumeration.count == 0 : true) &&
               IsValidFillCheck(answer.enumeration.fill);
    case TASK_COMPONENT:
        return IsValidComponentReading(answer.component, true);
    case TASK_ENCODER:
        return IsValidComponentReading(answer.component, false) && IsValidTrialResult(answer.trial) &&
               IsValidTrialEffects(answer.effects);
    case TASK_STEPS:
        return IsValidTrialResult(answer.trial);
    }
    return false;
}

bool IsAnswerTo(const WorkerChannel &copy, const WorkerRequest &request, UINT32 sequence)
{
    /* The answer's own sequence: the request's is the parent's, and says nothing of what the child wrote. */
    return copy.answer_magic == CHANNEL_ANSWER_MAGIC && copy.answer_sequence == sequence &&
           copy.answer_task == request.task && HasValidFields(copy.answer, request.task);
}

bool HasReadingOf(const WorkerChannel &copy, UINT32 sequence)
{
    /* A reading of an earlier request stays in the channel: only this request's counts. */
    return copy.reading_sequence == sequence && IsValidComponentReading(copy.answer.component, false);
}

bool HasCrashOf(const WorkerChannel &copy, UINT32 sequence)
{
    return copy.crash_magic == CHANNEL_CRASH_MAGIC && copy.crash_sequence == sequence;
}

bool HasIdentifierOf(const WorkerChannel &copy, UINT32 sequence)
{
    return copy.identifier_sequence == sequence;
}

bool HasBreakOf(const WorkerChannel &copy, UINT32 sequence, ChannelBreak *how)
{
    // break_how comes from shared memory, so its range is checked before the cast to the enum.
    // *how is left untouched when the result is false.
    if (copy.break_magic != CHANNEL_BREAK_MAGIC || copy.break_sequence != sequence ||
        copy.break_how > CHANNEL_BREAK_THREAD_ENDED)
        return false;
    *how = static_cast<ChannelBreak>(copy.break_how);
    return true;
}

bool HasExitOf(const WorkerChannel &copy, UINT32 sequence)
{
    return copy.exit_magic == CHANNEL_EXIT_MAGIC && copy.exit_sequence == sequence;
}

/* ---- The child's checks ---- */

bool IsChannelIntact(const WorkerChannel &channel, const WorkerRequest &request, UINT32 sequence)
{
    // memcmp compares padding bytes too, so the child's copy of the request has to be made
    // bytewise, as memcpy does.
    return channel.head_guard == CHANNEL_GUARD_MAGIC && channel.tail_guard == CHANNEL_GUARD_MAGIC &&
           channel.request_sequence == sequence && memcmp(&channel.request, &request, sizeof request) == 0;
}

/* ---- The child's writes ---- */

void WriteAnswer(WorkerChannel *channel, UINT32 task, UINT32 sequence, const WorkerAnswer &answer)
{
    // This replaces the whole answer, including a reading that PublishReading put into
    // answer.component earlier.
    memcpy(&channel->answer, &answer, sizeof answer);
    channel->answer_task = task;
    channel->answer_sequence = sequence;
    channel->answer_magic = CHANNEL_ANSWER_MAGIC;
    Fence();
}

void PublishReading(WorkerChannel *channel, const ComponentReading &reading)
{
    // The reading has no magic of its own: reading_sequence is the marker, and so is written last.
    memcpy(&channel->answer.component, &reading, sizeof reading);
    Fence();
    channel->reading_sequence = channel->request_sequence;
}

void RecordCrash(WorkerChannel *channel, DWORD code)
{
    channel->crash_code = code;
    // The number is taken from the channel itself, since the caller passes none; RecordExit does
    // the same.
    channel->crash_sequence = channel->request_sequence;
    Fence();
    channel->crash_magic = CHANNEL_CRASH_MAGIC;
}

void PublishIdentifier(WorkerChannel *channel, const GUID &identifier)
{
    // Kept outside the answer, so a later write to answer.component does not disturb it.
    channel->identifier = identifier;
    Fence();
    channel->identifier_sequence = channel->request_sequence;
}

void RestoreChannel(WorkerChannel *channel, const WorkerRequest &request, UINT32 sequence)
{
    PrepareChannel(channel);
    memcpy(&channel->request, &request, sizeof request);
    channel->request_sequence = sequence;
    /* Records that could look like this request's are nobody's now: the child publishes its own again. */
    channel->answer_magic = 0;
    // The reading and the identifier are marked by their number alone, so 0 withdraws them. That
    // works only while no request is numbered 0.
    channel->reading_sequence = 0;
    channel->identifier_sequence = 0;
    channel->crash_magic = 0;
    channel->break_magic = 0;
    channel->exit_magic = 0;
    Fence();
}

void RecordBreak(WorkerChannel *channel, UINT32 sequence, ChannelBreak how)
{
    // Has to follow RestoreChannel, which clears break_magic and would erase this record.
    channel->break_how = how;
    channel->break_sequence = sequence;
    Fence();
    channel->break_magic = CHANNEL_BREAK_MAGIC;
}

void RecordExit(WorkerChannel *channel)
{
    // Number first, magic last: HasExitOf needs both, so a half-written record does not count.
    channel->exit_sequence = channel->request_sequence;
    Fence();
    channel->exit_magic = CHANNEL_EXIT_MAGIC;
}
