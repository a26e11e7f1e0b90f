// The parent's checks of what a child left in the channel: answers forged by
// the foreign code that runs in the child, stale ones, and readings of
// another request, each built here as a channel the child could have written.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "worker/probe_channel.h"

namespace
{

// 7 leaves a distinct neighbour on both sides: 6 stands for the request before and 8 for a later
// one. It also differs from 0, the sequence under which the ready answer is written.
const UINT32 sequence = 7;

// The channel as the parent leaves it with request `sequence` of task, before the child answers:
// heap-allocated, as it is as large as the section.
std::unique_ptr<WorkerChannel> Requested(UINT32 task)
{
    // The caller owns the channel. The tests lend it out through get(), and it is freed when the
    // test's scope ends.
    std::unique_ptr<WorkerChannel> channel(new WorkerChannel());
    PrepareChannel(channel.get());
    // Set after PrepareChannel, so that nothing the preparation writes can replace the task or the
    // sequence.
    channel->request.task = task;
    channel->request_sequence = sequence;
    return channel;
}

// Makes the shortest text reading: one unit and its terminator. The other fields stay as they are,
// so the caller passes a zeroed reading. The unit tells one published reading from another.
void SetReading(ComponentReading *reading, char16_t first)
{
    reading->media_format.is_text = true;
    reading->media_format.value[0] = first;
    reading->media_format.value[1] = 0;
}

TEST(Channel, AnAnswerWrittenByTheChildIsTheAnswerToItsRequest)
{
    // The answer is all zeros, so this also shows that an empty answer passes the range checks of
    // each task listed. TASK_READY is left out because IsReadyAnswer judges it.
    for (UINT32 task : {TASK_LISTING, TASK_ENUMERATE, TASK_COMPONENT, TASK_ENCODER, TASK_STEPS})
    {
        auto channel = Requested(task);
        WorkerAnswer answer = {};
        WriteAnswer(channel.get(), task, sequence, answer);
        EXPECT_TRUE(IsAnswerTo(*channel, channel->request, sequence)) << "task " << task;
        EXPECT_FALSE(IsAnswerTo(*channel, channel->request, sequence + 1)) << "task " << task << ", a later request";
    }
}

// What a trial that changed every state there is sends back checks out: the checks refuse no true answer.
TEST(Channel, AnAnswerWithEverySideEffectIsTheAnswer)
{
    auto channel = Requested(TASK_ENCODER);
    WorkerAnswer answer = {};
    TrialEffects &effects = answer.effects;
    // STATE_HANDLE ends this loop because it is listed once for each role instead, in the next
    // one. STATE_COM carries a kind of apartment as its second value, the other states a plain 1.
    for (UINT32 state = STATE_COM; state < STATE_HANDLE; ++state)
        effects.effects[effects.count++] = {state, state == STATE_COM ? UINT32(APARTMENT_MAIN_STA) : 1u, 0};
    // Handles may share a state as long as their roles differ. The values differ too: role 0 gets
    // 0x10, role 1 gets 0x14.
    for (UINT32 role = 0; role < HANDLE_ROLE_COUNT; ++role)
        effects.effects[effects.count++] = {STATE_HANDLE, role, 0x10 + 4 * role};
    effects.path = {30, 3, 0, {}, {}};
    // The highest start that is accepted: 3 equals the smaller of the two lengths, 30 and 3. The
    // forged case further down starts at 4 with a smaller length of 3 and is refused.
    effects.path.from = 3;
    // These two flags belong together: a known COM culprit is accepted here because the trial
    // began without COM. The same flag without this one is among the forgeries below.
    answer.trial.began_without_com = true;
    answer.trial.com_culprit_known = true;
    // The two loops must fill the array exactly, so that the largest count there can be is the one
    // accepted here. One more is refused below.
    ASSERT_EQ(effects.count, UINT32(PROBE_SIDE_EFFECTS));
    WriteAnswer(channel.get(), TASK_ENCODER, sequence, answer);
    EXPECT_TRUE(IsAnswerTo(*channel, channel->request, sequence));
}

TEST(Channel, ForgedAndStaleAnswersAreRefused)
{
    struct Case
    {
        const char *what;
        // A plain function pointer suffices, as the lambdas capture nothing: `sequence` is a
        // constant at namespace scope and needs no capture.
        void (*forge)(WorkerChannel &);
    };
    const Case cases[] = {
        {"no magic", [](WorkerChannel &c) { c.answer_magic = 0; }},
        {"the crash record's magic", [](WorkerChannel &c) { c.answer_magic = CHANNEL_CRASH_MAGIC; }},
        {"one bit off the magic", [](WorkerChannel &c) { c.answer_magic ^= 1; }},
        // The request's own sequence stays right: only the answer's says what was answered.
        {"the answer to the request before", [](WorkerChannel &c) { c.answer_sequence = sequence - 1; }},
        {"an answer from the future", [](WorkerChannel &c) { c.answer_sequence = sequence + 1; }},
        {"the ready answer's sequence", [](WorkerChannel &c) { c.answer_sequence = 0; }},
        {"another task's answer", [](WorkerChannel &c) { c.answer_task = TASK_LISTING; }},
        {"a task that does not exist", [](WorkerChannel &c) { c.answer_task = 99; }},
        {"a field out of range", [](WorkerChannel &c) {
             // Copied as a raw byte because assigning 2 to a bool would store true. Foreign code
             // can leave such a byte, and the check has to notice it without relying on the value
             // being a proper bool.
             const unsigned char two = 2;
             memcpy(&c.answer.trial.created, &two, 1);
         }},
        {"a reading without its terminator", [](WorkerChannel &c) {
             // With every unit filled there is no zero left to stop at, so reading the value as a
             // string would run on past the array.
             for (WCHAR &unit : c.answer.component.media_format.value)
                 unit = u'x';
         }},
        {"a COM culprit for a trial that began with COM", [](WorkerChannel &c) {
             // began_without_com is still false from the zeroed answer, so the two flags
             // contradict each other.
             c.answer.trial.com_culprit_known = true;
         }},
        {"more side effects than there is room for", [](WorkerChannel &c) { c.answer.effects.count = PROBE_SIDE_EFFECTS + 1; }},
        {"a side effect of no state", [](WorkerChannel &c) {
             // The count must be 1 for the entry to be looked at. STATE_COUNT is the first number
             // past the last state, the nearest wrong value.
             c.answer.effects.count = 1;
             c.answer.effects.effects[0].state = STATE_COUNT;
         }},
        {"one state twice", [](WorkerChannel &c) {
             c.answer.effects.count = 2;
             c.answer.effects.effects[0].state = STATE_LOCALE;
             c.answer.effects.effects[1].state = STATE_LOCALE;
         }},
        {"one handle twice", [](WorkerChannel &c) {
             // For a handle the role is part of what must be unique. The full answer above repeats
             // STATE_HANDLE under different roles and passes; here the role repeats as well.
             c.answer.effects.count = 2;
             c.answer.effects.effects[0] = {STATE_HANDLE, HANDLE_STANDARD_OUTPUT, 0x1c};
             c.answer.effects.effects[1] = {STATE_HANDLE, HANDLE_STANDARD_OUTPUT, 0x1c};
         }},
        {"an apartment of no kind", [](WorkerChannel &c) {
             c.answer.effects.count = 1;
             c.answer.effects.effects[0] = {STATE_COM, APARTMENT_STA, APARTMENT_KIND_COUNT};
         }},
        {"a handle of no role", [](WorkerChannel &c) {
             c.answer.effects.count = 1;
             c.answer.effects.effects[0] = {STATE_HANDLE, HANDLE_ROLE_COUNT, 0x1c};
         }},
        {"a changed directory without its terminator", [](WorkerChannel &c) {
             // The count of side effects stays 0, so the directory's text has to end properly even
             // when no entry speaks of it.
             for (WCHAR &unit : c.answer.effects.directory.after)
                 unit = u'x';
         }},
        {"a changed PATH shown from beyond its end", [](WorkerChannel &c) {
             // A start of 4 lies inside the 9 units of one text but beyond the 3 of the other, so
             // it has to be held against the shorter of the two.
             c.answer.effects.path.length_before = 3;
             c.answer.effects.path.length_after = 9;
             c.answer.effects.path.from = 4;
         }},
    };
    for (const Case &c : cases)
    {
        // Each forgery starts from a fresh channel whose answer is first shown to be accepted. A
        // refusal afterwards can therefore come from that one change alone, and not from an
        // earlier case or a bad fixture.
        auto channel = Requested(TASK_ENCODER);
        WorkerAnswer answer = {};
        WriteAnswer(channel.get(), TASK_ENCODER, sequence, answer);
        ASSERT_TRUE(IsAnswerTo(*channel, channel->request, sequence));
        c.forge(*channel);
        EXPECT_EQ(channel->request_sequence, sequence) << c.what;
        EXPECT_FALSE(IsAnswerTo(*channel, channel->request, sequence)) << c.what;
    }
}

// A decoder's answer holds two readings, and the second is checked as the first.
TEST(Channel, ADecodersMediaFormatExIsCheckedToo)
{
    struct Case
    {
        const char *what;
        void (*forge)(PropertyReading &);
    };
    const Case cases[] = {
        {"without its terminator", [](PropertyReading &r) {
             for (WCHAR &unit : r.value)
                 unit = u'x';
         }},
        {"a flag out of range", [](PropertyReading &r) {
             const unsigned char two = 2;
             memcpy(&r.is_text, &two, 1);
         }},
    };
    for (const Case &c : cases)
    {
        auto channel = Requested(TASK_COMPONENT);
        WorkerAnswer answer = {};
        WriteAnswer(channel.get(), TASK_COMPONENT, sequence, answer);
        ASSERT_TRUE(IsAnswerTo(*channel, channel->request, sequence));
        // Only the second reading is spoiled; media_format stays as it was accepted, so a check
        // that stopped at the first reading would fail this test.
        c.forge(channel->answer.component.media_format_ex);
        EXPECT_FALSE(IsAnswerTo(*channel, channel->request, sequence)) << "Media Format Ex " << c.what;
    }
}

TEST(Channel, AnEnumerationThatFailedHasNoComponents)
{
    auto channel = Requested(TASK_ENUMERATE);
    WorkerAnswer answer = {};
    // A result other than 0 is a failure, which is a true answer as long as it claims no
    // components. The count of 3 set below contradicts it.
    answer.enumeration.result = 5;
    WriteAnswer(channel.get(), TASK_ENUMERATE, sequence, answer);
    EXPECT_TRUE(IsAnswerTo(*channel, channel->request, sequence));
    channel->answer.enumeration.count = 3;
    EXPECT_FALSE(IsAnswerTo(*channel, channel->request, sequence));
}

TEST(Channel, AnOverrunBeyondTheGuardIsNoAnswer)
{
    auto channel = Requested(TASK_ENUMERATE);
    WorkerAnswer answer = {};
    answer.enumeration.count = 3;
    // An overrun that filled the whole guard is the furthest one that can be measured, so
    // PROBE_GUARD_BYTES itself is still accepted. One byte more cannot have been measured and must
    // be forged.
    answer.enumeration.fill = {3, 4, PROBE_GUARD_BYTES};
    WriteAnswer(channel.get(), TASK_ENUMERATE, sequence, answer);
    EXPECT_TRUE(IsAnswerTo(*channel, channel->request, sequence));
    channel->answer.enumeration.fill.bytes_past = PROBE_GUARD_BYTES + 1;
    EXPECT_FALSE(IsAnswerTo(*channel, channel->request, sequence));
}

TEST(Channel, TheReadyAnswerIsTheFirstOnly)
{
    auto channel = Requested(TASK_READY);
    // Requested left 7 here, but the ready answer comes before any request and goes with sequence
    // 0.
    channel->request_sequence = 0;
    EXPECT_FALSE(IsReadyAnswer(*channel)) << "nothing written yet";
    WriteAnswer(channel.get(), TASK_READY, 0, WorkerAnswer());
    EXPECT_TRUE(IsReadyAnswer(*channel));
    channel->answer_magic = 0;
    EXPECT_FALSE(IsReadyAnswer(*channel)) << "no magic";
    // Writing again also restores the magic cleared above, so the task is the one thing wrong
    // here, as the sequence is in the next answer.
    WriteAnswer(channel.get(), TASK_LISTING, 0, WorkerAnswer());
    EXPECT_FALSE(IsReadyAnswer(*channel)) << "another task";
    WriteAnswer(channel.get(), TASK_READY, 1, WorkerAnswer());
    EXPECT_FALSE(IsReadyAnswer(*channel)) << "a request's sequence";
}

// A child that crashes while reading a later component: the channel still holds the earlier component's
// published reading and its answer, which are not this request's.
TEST(Channel, AReadingPublishedForAnEarlierRequestIsNotThisOnes)
{
    auto channel = Requested(TASK_ENCODER);
    // Set before publishing: PublishReading is given no sequence and can learn from the channel
    // alone which request the reading belongs to.
    channel->request_sequence = sequence - 1;
    WorkerAnswer earlier = {};
    SetReading(&earlier.component, u'a');
    PublishReading(channel.get(), earlier.component);
    WriteAnswer(channel.get(), TASK_ENCODER, sequence - 1, earlier);
    ASSERT_TRUE(HasReadingOf(*channel, sequence - 1));

    // The parent's next request, with nothing cleared in between: the reading of 'a' is still
    // there in full, and its sequence of 6 is what tells it from request 7.
    channel->request_sequence = sequence;
    EXPECT_FALSE(HasReadingOf(*channel, sequence)) << "the earlier component's reading";

    ComponentReading later = {};
    SetReading(&later, u'b');
    // No answer is written after this one. A published reading counts by itself, which is what the
    // parent is left with when the child crashes before answering.
    PublishReading(channel.get(), later);
    EXPECT_TRUE(HasReadingOf(*channel, sequence));
    EXPECT_EQ(channel->answer.component.media_format.value[0], u'b');

    const unsigned char forged = 0xff;
    memcpy(&channel->answer.component.media_format.is_text, &forged, 1);
    EXPECT_FALSE(HasReadingOf(*channel, sequence)) << "a reading whose fields are out of range";
}

TEST(Channel, ACrashIsTheRequestsDuringWhichItWasRecorded)
{
    auto channel = Requested(TASK_ENCODER);
    EXPECT_FALSE(HasCrashOf(*channel, sequence)) << "nothing recorded";
    // Takes no sequence, so the crash is tied to the request that stands in the channel at this
    // moment, here 7. The code is Windows' access violation.
    RecordCrash(channel.get(), 0xC0000005);
    EXPECT_TRUE(HasCrashOf(*channel, sequence));
    EXPECT_EQ(channel->crash_code, 0xC0000005u);
    EXPECT_FALSE(HasCrashOf(*channel, sequence + 1)) << "a crash of an earlier request";
    // A genuine marker of the channel, but of another record. Each record has to carry its own, or
    // an answer's marker copied here would pass for a crash.
    channel->crash_magic = CHANNEL_ANSWER_MAGIC;
    EXPECT_FALSE(HasCrashOf(*channel, sequence)) << "another marker";
}

// Foreign code in the child overwrites parts of the channel that no answer writes: the child sees it after
// the call, before it answers.
TEST(Channel, TheChildSeesAChannelThatForeignCodeOverwrote)
{
    struct Case
    {
        const char *what;
        void (*change)(WorkerChannel &);
    };
    const Case cases[] = {
        {"the head guard", [](WorkerChannel &c) { c.head_guard = 0xA5A5A5A5; }},
        {"the tail guard", [](WorkerChannel &c) { c.tail_guard = 0; }},
        {"the request's sequence", [](WorkerChannel &c) { ++c.request_sequence; }},
        {"the request's index", [](WorkerChannel &c) { c.request.index = 3; }},
        {"every byte", [](WorkerChannel &c) { memset(&c, 0xA5, sizeof c); }},
    };
    for (const Case &c : cases)
    {
        auto channel = Requested(TASK_ENCODER);
        // A copy and not a reference: the changes below alter the request inside the channel, and
        // compared with itself it would look untouched.
        const WorkerRequest request = channel->request;
        ASSERT_TRUE(IsChannelIntact(*channel, request, sequence));
        // What the child itself writes during a call leaves it intact.
        WorkerAnswer answer = {};
        SetReading(&answer.component, u'a');
        PublishIdentifier(channel.get(), answer.component.identifier);
        PublishReading(channel.get(), answer.component);
        RecordCrash(channel.get(), 0xC0000005);
        ASSERT_TRUE(IsChannelIntact(*channel, request, sequence)) << c.what;
        c.change(*channel);
        EXPECT_FALSE(IsChannelIntact(*channel, request, sequence)) << c.what;
        // Restored from the child's own copies, the channel holds nothing that looks like this request's.
        RestoreChannel(channel.get(), request, sequence);
        EXPECT_TRUE(IsChannelIntact(*channel, request, sequence)) << c.what;
        // In most cases the identifier, reading and crash recorded above are untouched by the
        // change and still bear this sequence, so restoring must drop them as well as mend the
        // guards and the request.
        EXPECT_FALSE(HasReadingOf(*channel, sequence) || HasIdentifierOf(*channel, sequence) ||
                     HasCrashOf(*channel, sequence) || IsAnswerTo(*channel, request, sequence))
            << c.what;
    }
}

TEST(Channel, AnIdentifierIsTheRequestsForWhichItWasPublished)
{
    auto channel = Requested(TASK_COMPONENT);
    EXPECT_FALSE(HasIdentifierOf(*channel, sequence)) << "nothing published";
    GUID identifier = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    PublishIdentifier(channel.get(), identifier);
    EXPECT_TRUE(HasIdentifierOf(*channel, sequence));
    // Comparing bytes is exact here, as a GUID's 4 + 2 + 2 + 8 bytes leave no padding.
    EXPECT_EQ(memcmp(&channel->identifier, &identifier, sizeof identifier), 0);
    EXPECT_FALSE(HasIdentifierOf(*channel, sequence + 1)) << "the identifier of an earlier request";
}

TEST(Channel, ABreakAndAnExitAreTheRequestsDuringWhichTheyWereRecorded)
{
    auto channel = Requested(TASK_ENCODER);
    // Starts as another way of breaking than the one recorded below, so that finding
    // CHANNEL_BREAK_HANDLES proves HasBreakOf stored it.
    ChannelBreak how = CHANNEL_BREAK_THREAD_ENDED;
    EXPECT_FALSE(HasBreakOf(*channel, sequence, &how)) << "nothing recorded";
    EXPECT_FALSE(HasExitOf(*channel, sequence)) << "nothing recorded";
    // RecordBreak is told the sequence by its caller, while RecordExit takes it from the request
    // in the channel.
    RecordBreak(channel.get(), sequence, CHANNEL_BREAK_HANDLES);
    RecordExit(channel.get());
    ASSERT_TRUE(HasBreakOf(*channel, sequence, &how));
    EXPECT_EQ(how, CHANNEL_BREAK_HANDLES);
    EXPECT_TRUE(HasExitOf(*channel, sequence));
    EXPECT_FALSE(HasBreakOf(*channel, sequence + 1, &how)) << "a break of an earlier request";
    EXPECT_FALSE(HasExitOf(*channel, sequence + 1)) << "an exit during an earlier request";
    // The break's marker and sequence stay right, so it is refused for its number alone: the
    // stored value must be checked before it is handed out as a ChannelBreak.
    channel->break_how = 7;
    EXPECT_FALSE(HasBreakOf(*channel, sequence, &how)) << "a way of breaking that does not exist";
    channel->exit_magic = CHANNEL_CRASH_MAGIC;
    EXPECT_FALSE(HasExitOf(*channel, sequence)) << "another marker";
}

} // namespace
