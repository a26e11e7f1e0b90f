// The probe's diagnosis and rendering: which cause a set of facts gives, and
// how text and JSON tell it, from records made here without any Windows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "memory_stream.h"
#include "records/probe_causes.h"
#include "render/probe_render.h"
#include "records/probe_words.h"

namespace
{

using Text = std::u16string;

// Both the component's identifier and the class that the trial creates, so a rendered encoder says
// its filter class is "the component's own identifier". Render finds the component by the first
// four digits, "{1111", so a new value must be changed there and in the expected texts too. The
// first two bytes of the last member print as the fourth group, 5555, the other six as the fifth.
const GUID some_class = {0x11112222, 0x3333, 0x4444, {0x55, 0x55, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66}};

// Writes text and its terminator into one of the records' fixed arrays. The caller must pass an
// array with room for text.size() + 1 units. Units after the terminator keep what they held, and
// an empty text writes the terminator alone, which is enough to make the field read as empty.
void Copy(const Text &text, WCHAR *to)
{
    // The loop runs one step past the text to write the zero: for "flac" it writes indices 0 to 4,
    // and index 4 gets the terminator.
    for (size_t i = 0; i <= text.size(); ++i)
        to[i] = i < text.size() ? text[i] : 0;
}

// An existing x86 server in the 32-bit view, and a trial whose creation failed at no step yet.
EncoderRecord Encoder()
{
    // Everything not set below starts as zero, false or null: no side effects, no retry, no
    // changed states, no missing import. The tests rely on this, since each of them changes just
    // the fields that its case is about.
    EncoderRecord encoder = {};
    encoder.reading.identifier = some_class;
    encoder.reading.media_format.is_text = true;
    encoder.reading.media_format.type = QXVALUETYPE_TEXT;
    Copy(u"flac", encoder.reading.media_format.value);
    encoder.tried = true;
    encoder.trial.clsid = some_class;
    encoder.trial.end.outcome = CALL_RETURNED;
    encoder.trial.end.timeout_seconds = 10;
    // A failure that says nothing about the server, so the cause must come from the other facts or
    // from the steps. It shows up in the expected details as "E_ACCESSDENIED (0x80070005)".
    encoder.trial.call.status = static_cast<HRESULT>(0x80070005);
    encoder.trial.call.milliseconds = 1.5;
    encoder.trial.call.failed_step = STEP_NOT_TRIED;
    encoder.server.view = VIEW_32_BIT;
    encoder.server.has_path = true;
    // The two paths are pointers to literals, which live as long as the program, so copies of the
    // record may share them. The threading model and the media format are arrays inside the record
    // and need Copy.
    encoder.server.registered = u"%ProgramFiles%\\Codec\\enc.dll";
    encoder.server.expanded = u"C:\\Program Files\\Codec\\enc.dll";
    encoder.server.exists = true;
    encoder.server.machine = MACHINE_X86;
    encoder.server.machine_code = 0x14c;
    encoder.server.has_threading_model = true;
    Copy(u"Both", encoder.server.threading_model);
    return encoder;
}

// Each case changes the healthy record in one or more ways and compares the one cause that
// DecideCause picks. The cases with two changes fix the order: how the child ended comes first,
// then what COM created or answered, then the registration and the file, and last the step that
// failed. Reordering the checks in DecideCause shows up here.
TEST(Cause, TheFirstThatAppliesInTheListedOrder)
{
    // The change is a plain function pointer, so its lambdas capture nothing and can touch only
    // the record they are given. That keeps the cases independent of each other and of their order
    // in the table.
    struct Case
    {
        const char *what;
        void (*change)(EncoderRecord &);
        Cause cause;
    };
    const Case cases[] = {
        {"created although nothing is registered: creation is the fact", [](EncoderRecord &e) {
             // The status stays E_ACCESSDENIED here, so it is the created flag that decides, not
             // the HRESULT, and it outweighs the lack of a class key.
             e.trial.call.created = true;
             e.server.view = VIEW_NONE;
         }, CAUSE_CREATED},
        {"no class key", [](EncoderRecord &e) { e.server.view = VIEW_NONE; }, CAUSE_NOT_REGISTERED},
        {"64-bit view only, whatever its server", [](EncoderRecord &e) {
             // The missing file would give server-missing by itself. The view has to be looked at
             // first, because a 32-bit program does not get as far as that file.
             e.server.view = VIEW_64_BIT;
             e.server.exists = false;
         }, CAUSE_REGISTERED_64_BIT_ONLY},
        {"no server path", [](EncoderRecord &e) {
             // Without a path there is no file either, so both facts hold at once and the more
             // basic one has to win.
             e.server.has_path = false;
             e.server.exists = false;
         }, CAUSE_NO_SERVER},
        {"no file", [](EncoderRecord &e) { e.server.exists = false; }, CAUSE_SERVER_MISSING},
        {"x64 file", [](EncoderRecord &e) { e.server.machine = MACHINE_X64; }, CAUSE_SERVER_NOT_32_BIT},
        {"arm64 file", [](EncoderRecord &e) { e.server.machine = MACHINE_ARM64; }, CAUSE_SERVER_NOT_32_BIT},
        {"no PE file", [](EncoderRecord &e) { e.server.machine = MACHINE_NOT_PE; }, CAUSE_SERVER_NOT_32_BIT},
        {"what the trial shows comes before any fact", [](EncoderRecord &e) {
             // Two causes compete: the x64 file alone would give CAUSE_SERVER_NOT_32_BIT, but a
             // crash shows that code did run, so the crash is reported.
             e.server.machine = MACHINE_X64;
             e.trial.end.outcome = CALL_CRASHED;
         }, CAUSE_CRASHED},
        {"a quoted path that COM followed: created, whatever the facts", [](EncoderRecord &e) {
             e.server.exists = false;
             e.trial.call.created = true;
             e.trial.call.status = 0;
         }, CAUSE_CREATED},
        {"an object that COM created but that refuses IBaseFilter: the object, whatever the facts", [](EncoderRecord &e) {
             // Three facts that contradict each other: no file, an object created, and the object
             // refusing the interface. The refusal is more precise than "created", so it must be
             // checked before it.
             e.server.exists = false;
             e.trial.call.created = true;
             e.trial.call.status = 0;
             e.trial.call.refused_filter = true;
         }, CAUSE_NOT_A_FILTER},
        {"a lying object that crashed the trial: the crash", [](EncoderRecord &e) {
             e.trial.call.created = true;
             e.trial.call.refused_filter = true;
             e.trial.end.outcome = CALL_CRASHED;
         }, CAUSE_CRASHED},
        {"S_OK without a filter is no missing file", [](EncoderRecord &e) {
             // Created stays false while the status is success. COM answered, so the server was
             // reached, and the missing file cannot be the reason; the missing pointer is.
             e.server.exists = false;
             e.trial.call.status = 0;
         }, CAUSE_NO_IBASEFILTER},
        {"a path too long for COM", [](EncoderRecord &e) {
             // The file still exists and is x86 here, so the length flag alone must lead to this
             // cause.
             e.server.path_too_long = true;
             e.server.path_length = 1100;
         }, CAUSE_SERVER_PATH_TOO_LONG},
        {"exited", [](EncoderRecord &e) { e.trial.end.outcome = CALL_EXITED; }, CAUSE_EXITED},
        {"not loadable", [](EncoderRecord &e) { e.trial.call.failed_step = STEP_LOAD; }, CAUSE_SERVER_NOT_LOADABLE},
        {"no entry", [](EncoderRecord &e) { e.trial.call.failed_step = STEP_ENTRY; }, CAUSE_NO_CLASS_OBJECT},
        {"class object refused", [](EncoderRecord &e) { e.trial.call.failed_step = STEP_CLASS_OBJECT; },
         CAUSE_NO_CLASS_OBJECT},
        {"factory failed", [](EncoderRecord &e) { e.trial.call.failed_step = STEP_FACTORY; }, CAUSE_CREATION_FAILED},
        {"no IBaseFilter", [](EncoderRecord &e) { e.trial.call.failed_step = STEP_INTERFACE; }, CAUSE_NO_IBASEFILTER},
        {"COM fails where the server's road works", [](EncoderRecord &e) {
             // The server's own class factory made a filter while COM failed. No fact about the
             // file explains that, so the cause falls back to the general failure of creation.
             e.trial.call.failed_step = STEP_ALL_SUCCEEDED;
         }, CAUSE_CREATION_FAILED},
        {"crashed", [](EncoderRecord &e) { e.trial.end.outcome = CALL_CRASHED; }, CAUSE_CRASHED},
        {"timed out", [](EncoderRecord &e) { e.trial.end.outcome = CALL_TIMED_OUT; }, CAUSE_TIMED_OUT},
        {"created is not believed from a call that never returned", [](EncoderRecord &e) {
             // A call that did not return cannot have reported its result, so the created flag is
             // ignored as soon as the outcome is a timeout.
             e.trial.call.created = true;
             e.trial.end.outcome = CALL_TIMED_OUT;
         }, CAUSE_TIMED_OUT},
    };
    for (const Case &c : cases)
    {
        // A new record for each case: changes made by an earlier case must not add up with those
        // of the next.
        EncoderRecord encoder = Encoder();
        c.change(encoder);
        EXPECT_EQ(DecideCause(encoder.server, encoder.trial), c.cause) << c.what;
    }
}

// Tells when the server may be loaded step by step. The function hands back the record's own
// expanded pointer or null, so the comparison is between addresses and not between texts. Each
// refusal below starts from a loadable record and breaks one fact, which shows that this fact
// alone is enough to refuse.
TEST(Cause, OnlyAnExistingX86ServerOfThe32BitViewIsLoadedStepByStep)
{
    EncoderRecord encoder = Encoder();
    EXPECT_EQ(LoadableServerFile(encoder.server), encoder.server.expanded);
    // The file itself is still there and still x86; the view alone stops the steps.
    encoder.server.view = VIEW_64_BIT;
    EXPECT_EQ(LoadableServerFile(encoder.server), nullptr);
    encoder = Encoder();
    encoder.server.machine = MACHINE_X64;
    EXPECT_EQ(LoadableServerFile(encoder.server), nullptr);
    encoder = Encoder();
    encoder.server.exists = false;
    EXPECT_EQ(LoadableServerFile(encoder.server), nullptr);
    // COM does not read a path of 260 characters or more, so the steps must not load it either.
    encoder = Encoder();
    // The flag is set by hand along with the first length that is too long: COM reads up to 259
    // characters, which is what the detail text for this cause says too.
    encoder.server.path_too_long = true;
    encoder.server.path_length = 260;
    EXPECT_EQ(LoadableServerFile(encoder.server), nullptr);
    // A file that exists but could not be read has no machine: the loader is asked all the same.
    encoder = Encoder();
    // An unknown machine is treated differently from a wrong one. X64 above is a known mismatch
    // and gives null, while here nothing speaks against the file, so the path is returned and the
    // loader's own error can be reported.
    encoder.server.machine = MACHINE_UNKNOWN;
    encoder.server.open_error = 32; // ERROR_SHARING_VIOLATION
    EXPECT_EQ(LoadableServerFile(encoder.server), encoder.server.expanded);
}

// Builds the sentence for encoder.cause as it stands; the cause is not decided here, so a caller
// sets it by hand or calls DecideCause first. The text is cut at its length and each UTF-16 unit
// becomes one char, which keeps the text intact just for ASCII, so the expected details stay
// within it.
std::string Detail(const EncoderRecord &encoder)
{
    BuiltText detail;
    BuildCauseDetail(encoder, &detail);
    return std::string(detail.text, detail.text + detail.length);
}

// One record is carried through many details and mostly changed in place, so the order of the
// steps matters: fields set for an earlier detail stay set. That is used on purpose, to show that
// a detail reads just the fields that belong to its cause. The cause is set by hand, without
// asking whether the facts would lead to it.
TEST(Cause, DetailsNameTheFactsAndTheRawCodes)
{
    EncoderRecord encoder = Encoder();
    // The record still says that the file exists. The words follow the cause, not the flag. The
    // part in parentheses appears because the registered path and the expanded one differ.
    encoder.cause = CAUSE_SERVER_MISSING;
    EXPECT_EQ(Detail(encoder), "the server file C:\\Program Files\\Codec\\enc.dll does not exist "
                               "(registered as %ProgramFiles%\\Codec\\enc.dll)");
    // With a bare file name in both fields there is no directory to point at, so the sentence
    // speaks of the DLL search path and leaves out the parentheses.
    encoder.server.registered = u"enc.dll";
    encoder.server.expanded = u"enc.dll";
    EXPECT_EQ(Detail(encoder), "the server enc.dll is found nowhere on the DLL search path");

    encoder = Encoder();
    encoder.cause = CAUSE_SERVER_NOT_LOADABLE;
    // The error number is followed by the system's message when there is one. Without a message
    // the number stands alone, as in "error 998" in the next test.
    encoder.trial.call.load_error = 126;
    Copy(u"Module not found.", encoder.trial.call.load_message);
    EXPECT_EQ(Detail(encoder), "COM's creation fails with E_ACCESSDENIED (0x80070005); loaded step by step, "
                               "C:\\Program Files\\Codec\\enc.dll cannot be loaded: error 126: Module not found.");
    // The missing import is added as a clause of its own after the message, whose full stop stays:
    // hence "found.; it imports".
    Copy(u"codec-core.dll", encoder.server.missing_import);
    EXPECT_EQ(Detail(encoder), "COM's creation fails with E_ACCESSDENIED (0x80070005); loaded step by step, "
                               "C:\\Program Files\\Codec\\enc.dll cannot be loaded: error 126: Module not found.; "
                               "it imports codec-core.dll, which is nowhere to be found");

    encoder = Encoder();
    encoder.cause = CAUSE_NO_CLASS_OBJECT;
    encoder.trial.call.failed_step = STEP_CLASS_OBJECT;
    // This code has no name in the probe's words, so it is printed in hex alone, while COM's own
    // answer in the same sentence has both its name and its number.
    encoder.trial.call.step_status = static_cast<HRESULT>(0x8004FFFF);
    EXPECT_EQ(Detail(encoder), "COM's creation fails with E_ACCESSDENIED (0x80070005); asked step by step, "
                               "DllGetClassObject of C:\\Program Files\\Codec\\enc.dll fails for this class: 0x8004FFFF")
        << "an unnamed HRESULT in hex alone";

    encoder.cause = CAUSE_CREATION_FAILED;
    // The step status of the detail before is still in the record. It must not appear, as no step
    // failed this time.
    encoder.trial.call.failed_step = STEP_ALL_SUCCEEDED;
    EXPECT_EQ(Detail(encoder), "COM's creation fails with E_ACCESSDENIED (0x80070005), although the server's own "
                               "class factory, asked step by step, makes a filter");

    encoder.cause = CAUSE_SERVER_NOT_32_BIT;
    encoder.server.machine = MACHINE_OTHER;
    // The code is printed with eight hex digits, so 0x200 becomes 0x00000200.
    encoder.server.machine_code = 0x200;
    EXPECT_EQ(Detail(encoder), "the server file C:\\Program Files\\Codec\\enc.dll is a PE file for machine "
                               "0x00000200, which a 32-bit program cannot load");

    encoder.cause = CAUSE_NOT_A_FILTER;
    encoder.trial.call.created = true;
    encoder.trial.call.status = 0;
    encoder.trial.call.refused_filter = true;
    // The second query's answer is quoted beside COM's first one: S_OK for the creation,
    // E_NOINTERFACE when the object is asked again. Both are needed to show that the class
    // contradicts itself.
    encoder.trial.call.requery_status = static_cast<HRESULT>(0x80004002);
    EXPECT_EQ(Detail(encoder), "the class answered S_OK (0x00000000) for IBaseFilter, but the object it gave is not "
                               "one (asked for IBaseFilter again, it answers E_NOINTERFACE (0x80004002)): hosts that "
                               "use this filter will fail; Pellorvane.dll lists its format, as COM said yes");
    // A refusal with a success code can only mean that no pointer came back, so the words add "but
    // gives no pointer"; otherwise the sentence would read as if the query had worked.
    encoder.trial.call.requery_status = 0;
    EXPECT_EQ(Detail(encoder), "the class answered S_OK (0x00000000) for IBaseFilter, but the object it gave is not "
                               "one (asked for IBaseFilter again, it answers S_OK (0x00000000) but gives no "
                               "pointer): hosts that use this filter will fail; Pellorvane.dll lists its format, as "
                               "COM said yes")
        << "a success that refuses gave no pointer";
    // The details from here on tell how the child ended, which is in trial.end. The call's results
    // are emptied so that the object created above cannot find its way into them.
    encoder.trial.call = TrialResult();

    encoder.cause = CAUSE_CRASHED;
    encoder.trial.end.exception = 0xC00000FD;
    EXPECT_EQ(Detail(encoder), "creating the filter raised exception 0xC00000FD; the probe's child process ended");
    // The flag switches the second sentence on, and the retry's outcome then chooses its words and
    // which number goes with them: the exception for a crash, the exit code for an exit, none for
    // a timeout or a return.
    encoder.trial.retried_alone = true;
    encoder.trial.retry_outcome = CALL_CRASHED;
    encoder.trial.retry_exception = 0xC0000005;
    EXPECT_EQ(Detail(encoder), "creating the filter raised exception 0xC00000FD; the probe's child process ended; "
                               "tried once more, alone in a fresh child process, it crashed again (exception "
                               "0xC0000005): the class crashes alone")
        << "a retry is said whatever it gave";
    // The retry's exception from the step before is still set, but an exit shows the exit code
    // instead.
    encoder.trial.retry_outcome = CALL_EXITED;
    encoder.trial.retry_exit_code = 3;
    EXPECT_EQ(Detail(encoder), "creating the filter raised exception 0xC00000FD; the probe's child process ended; "
                               "tried once more, alone in a fresh child process, it did not crash but exited (exit "
                               "code 3)");
    encoder.trial.retry_outcome = CALL_TIMED_OUT;
    EXPECT_EQ(Detail(encoder), "creating the filter raised exception 0xC00000FD; the probe's child process ended; "
                               "tried once more, alone in a fresh child process, it did not crash but timed out");
    // The case that tells the most: a crash that does not repeat alone depends on the trials
    // before it, so the words leave open whether a host crashes.
    encoder.trial.retry_outcome = CALL_RETURNED;
    EXPECT_EQ(Detail(encoder), "creating the filter raised exception 0xC00000FD; the probe's child process ended; "
                               "tried once more, alone in a fresh child process, it did not crash (returned): the "
                               "class crashed after the earlier trials and not alone, so a host may or may not crash");
    // With the flag off the retry's remaining fields are ignored. The bad answer replaces the
    // exception in the words, although the exception is still in the record: the child was ended
    // for its answer and not for a fault.
    encoder.trial.retried_alone = false;
    encoder.trial.end.bad_answer = true;
    EXPECT_EQ(Detail(encoder), "while creating the filter the probe's child process gave an answer that is not "
                               "valid; it was ended");
    encoder.cause = CAUSE_EXITED;
    // This exit code is used twice: here, and again below for the thread that was ended with
    // ExitThread, whose expected words also say "exit code 7".
    encoder.trial.end.exit_code = 7;
    EXPECT_EQ(Detail(encoder), "creating the filter ended the probe's child process with exit code 7: the filter "
                               "or a DLL it loads called ExitProcess or abort")
        << "an exit is no exception";
    // The exit code stays the same and the way out differs, which changes whom the sentence
    // blames: ExitProcess or abort on one side, TerminateProcess on the other.
    encoder.trial.end.exit_way = EXIT_WAY_TERMINATED;
    EXPECT_EQ(Detail(encoder), "creating the filter ended the probe's child process with exit code 7: the filter "
                               "or a DLL it loads called TerminateProcess on it (none of ExitProcess's notifications "
                               "ran)")
        << "no exit notification, no ExitProcess";
    encoder.cause = CAUSE_TIMED_OUT;
    // Replaces the 10 seconds of the basic record, so the number in the words is seen to come from
    // the record and not from a constant.
    encoder.trial.end.timeout_seconds = 3;
    EXPECT_EQ(Detail(encoder), "creating the filter did not return within 3 s; the probe's child process was ended");
    // The same timeout with a known place. The subject changes from creating the filter to loading
    // its DLL, because the thread was still in the loader.
    encoder.trial.end.timeout_place = TIMEOUT_IN_LOADER;
    EXPECT_EQ(Detail(encoder), "loading the filter's DLL did not return within 3 s: its thread was still in the "
                               "loader, in the DllMain of the server or of a DLL it loads; the probe's child process "
                               "was ended");
    encoder.cause = CAUSE_BROKE_CHANNEL;
    // The last row prints the exit code that was set for the exit causes above, so those steps
    // have to run before this loop.
    const struct
    {
        ChannelBreak how;
        const char *words;
    } breaks[] = {
        {CHANNEL_BREAK_HANDLES, "it closed or replaced the channel's handles"},
        {CHANNEL_BREAK_MEMORY, "it overwrote or unmapped the channel's memory"},
        {CHANNEL_BREAK_THREAD_ENDED, "it ended the thread that serves the channel, with ExitThread (exit code 7)"},
    };
    for (const auto &b : breaks)
    {
        encoder.trial.end.channel_break = b.how;
        EXPECT_EQ(Detail(encoder), std::string("creating the filter broke the channel through which the probe's "
                                               "child process answers: ") +
                                       b.words + "; the child was ended, and the components after this one were "
                                                 "walked in a new one");
    }
}


// Here the cause comes from DecideCause, so a case passes only when the facts lead to the right
// cause and the cause to the right words. The two halves are checked together, unlike in the test
// of the raw codes.
TEST(Cause, DetailsSayWhatTheServerIs)
{
    struct Case
    {
        const char *what;
        void (*change)(EncoderRecord &);
        std::string detail;
    };
    const Case cases[] = {
        {"a directory", [](EncoderRecord &e) {
             // A directory does not count as an existing file, so exists is false as for a missing
             // one. The separate flag is what turns "does not exist" into "is a directory, not a
             // DLL".
             e.server.exists = false;
             e.server.is_directory = true;
         }, "the server path C:\\Program Files\\Codec\\enc.dll is a directory, not a DLL (registered as "
            "%ProgramFiles%\\Codec\\enc.dll)"},
        {"a DllMain that faults", [](EncoderRecord &e) {
             e.trial.call.failed_step = STEP_LOAD;
             // No message is copied, so the error number is followed directly by its explanation.
             // This is the loader's error for an exception in DllMain; 1114 in the next case is
             // its error for a DllMain that returned FALSE.
             e.trial.call.load_error = 998;
         }, "COM's creation fails with E_ACCESSDENIED (0x80070005); loaded step by step, "
            "C:\\Program Files\\Codec\\enc.dll cannot be loaded: error 998; its DllMain raised an exception while "
            "the DLL was loaded"},
        {"a DllMain that fails", [](EncoderRecord &e) {
             e.trial.call.failed_step = STEP_LOAD;
             e.trial.call.load_error = 1114;
         }, "COM's creation fails with E_ACCESSDENIED (0x80070005); loaded step by step, "
            "C:\\Program Files\\Codec\\enc.dll cannot be loaded: error 1114; its DllMain returned FALSE: the DLL "
            "refused to initialise"},
        {"a file that cannot be opened", [](EncoderRecord &e) {
             // The same error is seen twice, by the probe when it opened the file and by the
             // loader, and the detail gives both. The machine has to be unknown as well, because
             // the probe could not read the header.
             e.server.open_error = 32;
             e.server.machine = MACHINE_UNKNOWN;
             e.trial.call.failed_step = STEP_LOAD;
             e.trial.call.load_error = 32;
         }, "COM's creation fails with E_ACCESSDENIED (0x80070005); loaded step by step, "
            "C:\\Program Files\\Codec\\enc.dll cannot be loaded: error 32; the file cannot be opened or read: "
            "error 32"},
        {"a missing imported function", [](EncoderRecord &e) {
             e.trial.call.failed_step = STEP_LOAD;
             e.trial.call.load_error = 127;
             // With the function's name also filled in, the DLL itself was found and lacks an
             // export. The library's name alone would read "which is nowhere to be found", as in
             // the test above.
             Copy(u"core.dll", e.server.missing_import);
             Copy(u"CoreOpen", e.server.missing_function);
         }, "COM's creation fails with E_ACCESSDENIED (0x80070005); loaded step by step, "
            "C:\\Program Files\\Codec\\enc.dll cannot be loaded: error 127; it imports CoreOpen from core.dll, "
            "which core.dll does not export"},
        {"S_OK with NULL from COM", [](EncoderRecord &e) { e.trial.call.status = 0; },
         "COM's creation returned S_OK (0x00000000) but no IBaseFilter pointer"},
        {"S_OK with NULL from a step", [](EncoderRecord &e) {
             e.trial.call.failed_step = STEP_INTERFACE;
             e.trial.call.step_status = 0;
             // A step that succeeds without a pointer needs this flag, because a status of 0 alone
             // does not say that anything is wrong.
             e.trial.call.step_null_pointer = true;
         }, "COM's creation fails with E_ACCESSDENIED (0x80070005); the server's own class factory, asked step by "
            "step, makes an object that does not give IBaseFilter: S_OK (0x00000000), but no pointer"},
        {"a path too long for COM", [](EncoderRecord &e) {
             e.server.path_too_long = true;
             e.server.path_length = 1100;
         }, "the server path has 1100 characters, more than COM reads (259): move the filter to a shorter path and "
            "register it again"},
    };
    for (const Case &c : cases)
    {
        EncoderRecord encoder = Encoder();
        c.change(encoder);
        // The cause must be stored before Detail is called, since Detail reads it from the record.
        encoder.cause = DecideCause(encoder.server, encoder.trial);
        EXPECT_EQ(Detail(encoder), c.detail) << c.what;
    }
}

// ole32's {0002E005-...}: COM made no object (CLASS_E_CLASSNOTAVAILABLE), only the probe's own road did.  Every
// detail built from that road says first what COM answered, then what the road found, and never that an
// object was created as if COM had made it.
TEST(Cause, DetailsTellWhatComDidFromWhatTheServersOwnRoadDid)
{
    // The load error counts for the load step and the step status for the steps after it, so a row
    // fills in what its step can give and leaves the rest 0.
    struct Case
    {
        ServerStep failed_step;
        HRESULT step_status;
        DWORD load_error;
        const char *road; // what follows COM's answer
    };
    // The rows go back from the last step to the first, and end with the case where no step was
    // tried: nothing is added then, and COM's answer is the whole sentence. The punctuation is
    // part of the text, since the row where all steps succeeded joins on with a comma and the
    // others with a semicolon.
    const Case cases[] = {
        {STEP_INTERFACE, static_cast<HRESULT>(0x80004002), 0,
         "; the server's own class factory, asked step by step, makes an object that does not give IBaseFilter: "
         "E_NOINTERFACE (0x80004002)"},
        {STEP_FACTORY, static_cast<HRESULT>(0x80004005), 0,
         "; the server's own class factory, asked step by step, fails too: E_FAIL (0x80004005)"},
        {STEP_ALL_SUCCEEDED, 0, 0, ", although the server's own class factory, asked step by step, makes a filter"},
        {STEP_CLASS_OBJECT, static_cast<HRESULT>(0x80040111), 0,
         "; asked step by step, DllGetClassObject of C:\\Program Files\\Codec\\enc.dll fails for this class: "
         "CLASS_E_CLASSNOTAVAILABLE (0x80040111)"},
        {STEP_ENTRY, 0, 0,
         "; loaded step by step, C:\\Program Files\\Codec\\enc.dll loads, but has no DllGetClassObject: it is not "
         "a COM server"},
        {STEP_LOAD, 0, 5, "; loaded step by step, C:\\Program Files\\Codec\\enc.dll cannot be loaded: error 5"},
        {STEP_NOT_TRIED, 0, 0, ""},
    };
    for (const Case &c : cases)
    {
        EncoderRecord encoder = Encoder();
        // The same answer from COM in all rows, so whatever differs between the sentences comes
        // from the server's own road.
        encoder.trial.call.status = static_cast<HRESULT>(0x80040111);
        encoder.trial.call.failed_step = c.failed_step;
        encoder.trial.call.step_status = c.step_status;
        encoder.trial.call.load_error = c.load_error;
        encoder.cause = DecideCause(encoder.server, encoder.trial);
        std::string detail = Detail(encoder);
        EXPECT_EQ(detail, std::string("COM's creation fails with CLASS_E_CLASSNOTAVAILABLE (0x80040111)") + c.road)
            << "step " << c.failed_step;
        EXPECT_EQ(detail.find("an object is created"), std::string::npos) << detail;
    }
}

// Makes a listing record whose fields fit its outcome, as a real run would leave them: an
// exception only for a crash, an exit code only for an exit, and a list only for a call that
// returned. The way of exit and the kind of channel break stay zero, which the renderer shows as
// "ExitProcess" and "handles".
ListingRecord Listing(CallOutcome outcome, ProbeListingKind kind = PROBE_LISTING_ENCODER)
{
    ListingRecord listing = {};
    listing.kind = kind;
    listing.end.outcome = outcome;
    listing.end.exception = outcome == CALL_CRASHED ? 0xC0000005 : 0;
    listing.end.exit_code = outcome == CALL_EXITED ? 7 : 0;
    listing.end.timeout_seconds = 10;
    if (outcome == CALL_RETURNED)
    {
        // The length counts the units before the terminator: "mp3,wav" has 7. It has to change
        // together with the list.
        Copy(u"mp3,wav", listing.call.list);
        listing.call.length = 7;
        listing.call.has_list = true;
    }
    return listing;
}

// A report of one encoder, explained; rendered whole, as the probe does.
ProbeReport ReportOf(EncoderRecord *encoder, bool isolated = false)
{
    // The playback side is a listing that returned and has no components, so a failure in the
    // output comes from the encoder side. Callers that need another encoder listing, more records
    // or a search for company replace those fields afterwards.
    ProbeReport report = {};
    report.isolated = isolated;
    report.playback = Listing(CALL_RETURNED, PROBE_LISTING_PLAYBACK);
    report.encoder = Listing(CALL_RETURNED);
    report.explained = true;
    report.decoders.kind = PROBE_LISTING_PLAYBACK;
    report.encoders.kind = PROBE_LISTING_ENCODER;
    report.encoders.count = 1;
    // Both counts are for one record. A caller that passes an array has to raise them, or the
    // records after the first are not part of the report.
    report.encoders.walked = 1;
    // The report keeps the pointer and copies nothing, so the caller's record must live until the
    // report has been rendered.
    report.encoder_records = encoder;
    return report;
}

// Renders the whole report into memory and returns the text. Whether the user asked for an
// explanation is given to the target apart from report.explained, because the words for a failed
// listing depend on it: without it they suggest --explain.
std::string RenderReportAs(const ProbeReport &report, ProbeOutput output, bool explain = true)
{
    Capture out;
    RenderTarget target = {out.file(), output, explain};
    RenderReport(target, report);
    return out.text();
}

// The part of the output that is the one encoder component.
std::string Render(const EncoderRecord &encoder, ProbeOutput output, bool isolated = false)
{
    // ReportOf needs a pointer that is not const, so the record is copied. The copy lives until
    // the text has been made, and its pointers, such as those to side effects, still lead to the
    // caller's objects.
    EncoderRecord copy = encoder;
    std::string all = RenderReportAs(ReportOf(&copy, isolated), output);
    // The first match is the component's heading: two spaces and the identifier in the text, or
    // the opening brace on its own line in JSON. The filter class line holds the same digits but
    // comes later.
    size_t start = all.find(output == PROBE_OUTPUT_JSON ? "\n      {\n        \"identifier\": \"{1111" : "  {1111");
    // In JSON the component ends at the first closing brace on its own line with six spaces before
    // it; the objects inside the component are written on one line and do not match. In the text
    // it ends where the category's recreated list begins.
    size_t end = output == PROBE_OUTPUT_JSON ? all.find("\n      }", start) : all.find("  recreated list", start);
    // A part that is not found gives the whole output back, so the failed comparison shows what
    // was rendered.
    if (start == std::string::npos || end == std::string::npos)
        return "not found in:\n" + all;
    // JSON keeps its closing mark, a line break, six spaces and a brace, which makes 8 characters.
    // The text stops just before the line of the recreated list.
    return all.substr(start, end - start + (output == PROBE_OUTPUT_JSON ? 8 : 0));
}

// Renders one record in both forms and compares each in full, so a change to a label, a column or
// the order of the JSON members fails here first.
TEST(RenderEncoder, TextAndJsonTellTheSameCause)
{
    EncoderRecord encoder = Encoder();
    encoder.server.exists = false;
    // A file that does not exist has no header to read. The machine is therefore unknown, null in
    // JSON, and the text says "no such file" in its place.
    encoder.server.machine = MACHINE_UNKNOWN;
    encoder.cause = DecideCause(encoder.server, encoder.trial);
    EXPECT_EQ(Render(encoder, PROBE_OUTPUT_LINES),
              "  {11112222-3333-4444-5555-666666666666}\n"
              "    Media Format       \"flac\"\n"
              "    filter class       {11112222-3333-4444-5555-666666666666}, the component's own identifier, as its "
              "\"Media Format\" matches no row of the encoder class table\n"
              "    creation           not created, E_ACCESSDENIED (0x80070005), 1.500 ms\n"
              "    cause              server-missing: the server file C:\\Program Files\\Codec\\enc.dll does not "
              "exist (registered as %ProgramFiles%\\Codec\\enc.dll)\n"
              "    server             C:\\Program Files\\Codec\\enc.dll (32-bit view, registered as "
              "%ProgramFiles%\\Codec\\enc.dll, no such file, ThreadingModel Both)\n");
    EXPECT_EQ(Render(encoder, PROBE_OUTPUT_JSON),
              "\n      {\n        \"identifier\": \"{11112222-3333-4444-5555-666666666666}\",\n"
              "        \"Media Format\": {\"result\": 0, \"type\": 2, \"value\": \"flac\"},\n"
              "        \"creation\": {\"class\": \"{11112222-3333-4444-5555-666666666666}\", \"class_from\": "
              "\"component\", \"created\": false, \"hresult\": \"0x80070005\", \"hresult_name\": \"E_ACCESSDENIED\", "
              "\"milliseconds\": 1.500, \"cause\": \"server-missing\", \"detail\": \"the server file C:\\\\Program "
              "Files\\\\Codec\\\\enc.dll does not exist (registered as %ProgramFiles%\\\\Codec\\\\enc.dll)\", "
              "\"server\": {\"path\": {\"registered\": \"%ProgramFiles%\\\\Codec\\\\enc.dll\", \"expanded\": "
              "\"C:\\\\Program Files\\\\Codec\\\\enc.dll\"}, \"exists\": false, \"machine\": null, "
              "\"threading_model\": \"Both\", \"view\": \"32-bit\"}}\n      }");
}

// One list of effects is rendered in both forms. The text joins them with semicolons on one line;
// JSON gives an object for each, in the order in which they were added.
TEST(RenderEncoder, SideEffectsAreOneLineInTextAndEachAnObjectInJson)
{
    EncoderRecord encoder = Encoder();
    encoder.trial.call.status = 0;
    encoder.trial.call.created = true;
    encoder.cause = DecideCause(encoder.server, encoder.trial);
    TrialEffects effects = {};
    // An entry is a state with its value before and after. Appending through count keeps the count
    // right when an effect is added or removed here.
    effects.effects[effects.count++] = {STATE_COM, APARTMENT_MAIN_STA, APARTMENT_NONE};
    // A directory whose name holds a line break stays on its line in the text.
    effects.effects[effects.count++] = {STATE_DIRECTORY, 4, 6};
    // Both lengths are in UTF-16 units and must fit the texts below: "Z:\w" has 4, and the other
    // has 6 with its line break. The third number is the unit at which the excerpts begin, 0 here,
    // so both are whole.
    effects.directory = {4, 6, 0, {}, {}};
    Copy(u"Z:\\w", effects.directory.before);
    Copy(u"C:\\a\nb", effects.directory.after);
    // PATH from the entry that changed; the excerpt of a longer text says that more follows.
    effects.effects[effects.count++] = {STATE_PATH, 17, 400};
    // The excerpts begin at unit 11. Before, 11 + 6 units of "C:\bin" make 17, the full length, so
    // nothing follows. After, 11 + 7 units of "C:\evil" make 18 of 400, so the text ends with
    // "...". JSON has no dots, but gives both lengths.
    effects.path = {17, 400, 11, {}, {}};
    Copy(u"C:\\bin", effects.path.before);
    Copy(u"C:\\evil", effects.path.after);
    effects.effects[effects.count++] = {STATE_X87_CONTROL, 0x27f, 0x7f};
    // For the heap the two values mean valid and not valid, so the text says that HeapValidate
    // fails instead of showing numbers.
    effects.effects[effects.count++] = {STATE_HEAP, 1, 0};
    // A closed handle has no value afterwards, so the two numbers are used otherwise: the first
    // says which of the process's handles it was, the second is the value that it had.
    effects.effects[effects.count++] = {STATE_HANDLE, HANDLE_STANDARD_ERROR, 0x1c};
    encoder.effects = &effects;
    std::string text = Render(encoder, PROBE_OUTPUT_LINES);
    EXPECT_NE(text.find("    side effects       COM on the calling thread was main-sta, now none (uninitialised); the "
                        "current directory was \"Z:\\w\", now \"C:\\a\\nb\"; PATH from unit 11 was \"C:\\bin\", now "
                        "\"C:\\evil...\"; the x87 control word was 0x0000027F, now 0x0000007F; the process heap fails "
                        "HeapValidate; closed the process's standard-error handle 0x0000001C\n"),
              std::string::npos)
        << text;
    std::string json = Render(encoder, PROBE_OUTPUT_JSON);
    EXPECT_NE(json.find(", \"side_effects\": [{\"state\": \"com\", \"before\": \"main-sta\", \"after\": \"none\"}, "
                        "{\"state\": \"directory\", \"from\": 0, \"before\": \"Z:\\\\w\", \"after\": "
                        "\"C:\\\\a\\nb\", \"length_before\": 4, \"length_after\": 6}, {\"state\": \"path\", "
                        "\"from\": 11, \"before\": \"C:\\\\bin\", \"after\": \"C:\\\\evil\", \"length_before\": 17, "
                        "\"length_after\": 400}, {\"state\": \"x87-control-word\", \"before\": \"0x0000027F\", "
                        "\"after\": \"0x0000007F\"}, {\"state\": \"heap\", \"before\": \"valid\", \"after\": "
                        "\"invalid\"}, {\"state\": \"handle\", \"handle\": \"standard-error\", \"value\": "
                        "\"0x0000001C\", \"after\": \"closed\"}]}"),
              std::string::npos)
        << json;
    // Without the pointer neither form mentions side effects at all; an empty list would look like
    // a result.
    encoder.effects = nullptr;
    EXPECT_EQ(Render(encoder, PROBE_OUTPUT_LINES).find("side effects"), std::string::npos);
    EXPECT_EQ(Render(encoder, PROBE_OUTPUT_JSON).find("side_effects"), std::string::npos);
}

// What a listing's calls left is on the listing, and names no filter.
TEST(RenderListing, SideEffectsOfTheListingAreItsOwnAndNameNoFilter)
{
    EncoderRecord encoder = Encoder();
    TrialEffects effects = {};
    effects.effects[effects.count++] = {STATE_LOCALE, 0x409, 0x407};
    // The note about a fresh child process belongs to an isolated run. Rendering both ways shows
    // that the rest of the line stays the same.
    for (bool isolated : {true, false})
    {
        ProbeReport report = ReportOf(&encoder, isolated);
        // The effects hang on the listing and not on the component, whose own pointer stays null.
        // Effects shown under the filter would therefore be an error of the renderer.
        report.encoder.effects = &effects;
        const std::string line = std::string("\n  listing side effects the thread's locale was 0x00000409, now "
                                             "0x00000407; the listing's calls left this, and do not tell which of "
                                             "its filters did it") +
                                 (isolated ? "; the walk began in a fresh child process\n" : "\n");
        std::string text = RenderReportAs(report, PROBE_OUTPUT_LINES);
        EXPECT_NE(text.find(line), std::string::npos) << text;
        // The first and the last match are the same place, so the words occur once: under the
        // encoder listing, and not under the playback listing as well.
        EXPECT_EQ(text.find("listing side effects"), text.rfind("listing side effects")) << "the encoder's only";
        std::string json = RenderReportAs(report, PROBE_OUTPUT_JSON);
        EXPECT_NE(json.find("\"formats\": [\"mp3\", \"wav\"],\n    \"side_effects\": [{\"state\": \"locale\", \"before\": "
                            "\"0x00000409\", \"after\": \"0x00000407\"}]"),
                  std::string::npos)
            << json;
        EXPECT_EQ(json.find("side_effects"), json.rfind("side_effects")) << json;
    }
}

// A creation that had no COM names the filter that took it, and what the facts say besides.
TEST(Cause, AnEncoderWithoutComNamesTheFilterThatUninitialisedIt)
{
    const GUID culprit = {0xaaaabbbb, 0xcccc, 0xdddd, {0xee, 0xee, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};
    EncoderRecord encoder = Encoder();
    encoder.trial.call.status = static_cast<HRESULT>(0x800401F0);
    // This flag, and not the HRESULT by itself, says that COM was already gone when creation
    // began. The culprit's component and class differ, so a mix-up of the two would show in the
    // words.
    encoder.trial.call.began_without_com = true;
    encoder.trial.call.com_culprit_known = true;
    encoder.trial.call.com_culprit_component = culprit;
    encoder.trial.call.com_culprit_class = some_class;
    encoder.trial.call.failed_step = STEP_ALL_SUCCEEDED;
    encoder.cause = DecideCause(encoder.server, encoder.trial);
    // The details below are written for this cause, so there is no point in going on with another.
    ASSERT_EQ(encoder.cause, CAUSE_COM_UNINITIALISED);
    const std::string named = "COM was uninitialised on this thread by the filter of "
                              "{AAAABBBB-CCCC-DDDD-EEEE-FFFFFFFFFFFF} (class {11112222-3333-4444-5555-666666666666}), "
                              "created earlier in the same process: COM's creation fails with CO_E_NOTINITIALIZED "
                              "(0x800401F0), as in a host that lists encoders after it";
    EXPECT_EQ(Detail(encoder), named + "; the server's own class factory makes a filter");
    // The lost COM is still the cause although the file is missing as well. The detail then adds
    // what the facts would have given by themselves, after "besides", so the user does not repair
    // one problem and run into the next.
    encoder.trial.call.failed_step = STEP_NOT_TRIED;
    encoder.server.exists = false;
    encoder.cause = DecideCause(encoder.server, encoder.trial);
    EXPECT_EQ(Detail(encoder), named + "; besides, server-missing: the server file C:\\Program Files\\Codec\\enc.dll "
                                       "does not exist (registered as %ProgramFiles%\\Codec\\enc.dll)");
    // With the flag off the culprit's identifiers, still in the record, must not be named.
    // Searching backwards from position 0 can match only at the start, so this compares the
    // beginning of the sentence and leaves its end open.
    encoder.trial.call.com_culprit_known = false;
    EXPECT_EQ(Detail(encoder).rfind("COM was no longer initialised on this thread when creation began, and no earlier "
                                    "trial of the same process is known to have uninitialised it: COM's creation "
                                    "fails with CO_E_NOTINITIALIZED (0x800401F0)",
                                    0),
              0u);
    // An unknown culprit is null in JSON and not left out, so a reader can tell "COM was lost, by
    // whom is not known" from an ordinary failure.
    std::string json = Render(encoder, PROBE_OUTPUT_JSON);
    EXPECT_NE(json.find("\"com_uninitialised_by\": null"), std::string::npos) << json;
    encoder.trial.call.com_culprit_known = true;
    json = Render(encoder, PROBE_OUTPUT_JSON);
    EXPECT_NE(json.find("\"com_uninitialised_by\": {\"identifier\": \"{AAAABBBB-CCCC-DDDD-EEEE-FFFFFFFFFFFF}\", "
                        "\"class\": \"{11112222-3333-4444-5555-666666666666}\"}"),
              std::string::npos)
        << json;
}

// A server that the loader no longer finds after an earlier filter changed the directory or PATH names that
// filter, only where the probe's own facts show the link.
TEST(Cause, AnEncoderNotFoundAfterAChangedSearchNamesTheFilterThatChangedIt)
{
    // The component's identifier comes first, then its filter class. The two culprits differ in
    // the component and share the class, so the sentence shows who changed which state.
    const StateCulprit mover = {{0xaaaabbbb, 0xcccc, 0xdddd, {0xee, 0xee, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
                                some_class};
    // Short numbers on purpose: they must be padded with zeros when printed, as in
    // {12345678-0001-0002-0303-030303030303}.
    const StateCulprit setter = {{0x12345678, 0x1, 0x2, {3, 3, 3, 3, 3, 3, 3, 3}}, some_class};
    // An earlier change is blamed in the first three cases: the name depends on the search and was
    // not found, or a full path's import was not. The others lack one link in that chain: no state
    // changed, an import that the probe cannot find either, an error that comes after finding the
    // file, a full path that needs no search, or a factory that ran and failed.
    struct Case
    {
        const char *what;
        const char16_t *registered;
        // One bit for each state, 1u << STATE_..., so the directory and PATH can both be marked as
        // changed.
        UINT32 changed;
        ServerStep step;
        DWORD load_error;
        const char16_t *missing_import;
        Cause cause;
    } cases[] = {
        {"a relative path not found", u"codecs\\enc.dll", 1u << STATE_DIRECTORY, STEP_LOAD, 126, u"",
         CAUSE_SEARCH_CHANGED},
        {"a bare name that COM missed and the found file serves", u"enc.dll", 1u << STATE_PATH, STEP_ALL_SUCCEEDED, 0,
         u"", CAUSE_SEARCH_CHANGED},
        {"a full path whose import went missing", u"C:\\Program Files\\Codec\\enc.dll", 1u << STATE_PATH,
         STEP_LOAD, 126, u"", CAUSE_SEARCH_CHANGED},
        {"nothing changed", u"codecs\\enc.dll", 0, STEP_LOAD, 126, u"", CAUSE_SERVER_NOT_LOADABLE},
        {"an import the probe finds nowhere either", u"codecs\\enc.dll", 1u << STATE_DIRECTORY, STEP_LOAD, 126,
         u"codec-core.dll", CAUSE_SERVER_NOT_LOADABLE},
        {"a full path that fails otherwise", u"C:\\Program Files\\Codec\\enc.dll", 1u << STATE_PATH, STEP_LOAD,
         1114, u"", CAUSE_SERVER_NOT_LOADABLE},
        {"a full path found where COM fails", u"C:\\Program Files\\Codec\\enc.dll", 1u << STATE_DIRECTORY,
         STEP_ALL_SUCCEEDED, 0, u"", CAUSE_CREATION_FAILED},
        {"a relative path whose factory fails", u"codecs\\enc.dll", 1u << STATE_DIRECTORY, STEP_FACTORY, 0, u"",
         CAUSE_CREATION_FAILED},
    };
    for (const Case &c : cases)
    {
        EncoderRecord encoder = Encoder();
        // The expanded path remains the full one in all cases. Whether the loader had to search is
        // therefore judged by what is registered.
        encoder.server.registered = c.registered;
        encoder.trial.call.changed_states = c.changed;
        encoder.trial.call.failed_step = c.step;
        encoder.trial.call.load_error = c.load_error;
        // An empty text here clears the name: the probe found every DLL that the server imports,
        // which the blame on an earlier filter depends on.
        Copy(c.missing_import, encoder.server.missing_import);
        EXPECT_EQ(DecideCause(encoder.server, encoder.trial), c.cause) << c.what;
    }

    EncoderRecord encoder = Encoder();
    encoder.server.registered = u"codecs\\enc.dll";
    encoder.server.expanded = u"codecs\\enc.dll";
    // Both states are marked as changed, so the sentence has to name two filters and join them
    // with "and".
    encoder.trial.call.changed_states = (1u << STATE_DIRECTORY) | (1u << STATE_PATH);
    // The filter that changed the directory comes first, the one that changed PATH second. The
    // record keeps a pointer to this object, so it has to outlive the renderings below.
    SearchCulprits changed_by = {mover, setter};
    encoder.changed_by = &changed_by;
    encoder.trial.call.failed_step = STEP_LOAD;
    encoder.trial.call.load_error = 126;
    Copy(u"Module not found.", encoder.trial.call.load_message);
    encoder.cause = DecideCause(encoder.server, encoder.trial);
    ASSERT_EQ(encoder.cause, CAUSE_SEARCH_CHANGED);
    EXPECT_EQ(Detail(encoder),
              "the current directory was changed by the filter of {AAAABBBB-CCCC-DDDD-EEEE-FFFFFFFFFFFF} (class "
              "{11112222-3333-4444-5555-666666666666}) and PATH was changed by the filter of "
              "{12345678-0001-0002-0303-030303030303} (class {11112222-3333-4444-5555-666666666666}), created earlier "
              "in the same process: COM's creation fails with E_ACCESSDENIED (0x80070005), as in a host that lists "
              "encoders after it; the server is registered as codecs\\enc.dll, which the loader looks for by the "
              "directory and PATH; loaded step by step in that process, codecs\\enc.dll cannot be loaded: error 126: "
              "Module not found.; with the directory and PATH it started with, the probe finds codecs\\enc.dll and "
              "every DLL it imports");
    std::string json = Render(encoder, PROBE_OUTPUT_JSON);
    EXPECT_NE(json.find("\"state_changed_by\": [{\"state\": \"directory\", \"identifier\": "
                        "\"{AAAABBBB-CCCC-DDDD-EEEE-FFFFFFFFFFFF}\", \"class\": "
                        "\"{11112222-3333-4444-5555-666666666666}\"}, {\"state\": \"path\", \"identifier\": "
                        "\"{12345678-0001-0002-0303-030303030303}\", \"class\": "
                        "\"{11112222-3333-4444-5555-666666666666}\"}]"),
              std::string::npos)
        << json;

    encoder.server.registered = u"enc.dll";
    encoder.server.expanded = u"C:\\Codec\\enc.dll";
    // Only PATH is marked now, while the directory's culprit is still in changed_by. The detail
    // and the JSON must leave that one out: the bits say who is named.
    encoder.trial.call.changed_states = 1u << STATE_PATH;
    // The other way to the same cause: COM did not find the bare name, but the probe did, and the
    // steps worked from there. The load error of the part above is still set and must not be
    // quoted.
    encoder.trial.call.failed_step = STEP_ALL_SUCCEEDED;
    encoder.cause = DecideCause(encoder.server, encoder.trial);
    ASSERT_EQ(encoder.cause, CAUSE_SEARCH_CHANGED);
    EXPECT_EQ(Detail(encoder),
              "PATH was changed by the filter of {12345678-0001-0002-0303-030303030303} (class "
              "{11112222-3333-4444-5555-666666666666}), created earlier in the same process: COM's creation fails "
              "with E_ACCESSDENIED (0x80070005), as in a host that lists encoders after it; the server is registered "
              "as enc.dll, which the loader looks for by the directory and PATH; with the directory and PATH it "
              "started with, the probe finds C:\\Codec\\enc.dll and every DLL it imports, and loaded from there "
              "step by step, its class factory makes a filter");
    json = Render(encoder, PROBE_OUTPUT_JSON);
    EXPECT_NE(json.find("\"state_changed_by\": [{\"state\": \"path\", "), std::string::npos) << json;

    // Any other cause has no such list, even with the directory changed before it.
    encoder.trial.call.failed_step = STEP_FACTORY;
    encoder.cause = DecideCause(encoder.server, encoder.trial);
    EXPECT_EQ(Render(encoder, PROBE_OUTPUT_JSON).find("state_changed_by"), std::string::npos);
}

TEST(RenderEncoder, WithoutAClassKeyThereIsNoServer)
{
    EncoderRecord encoder = Encoder();
    // Empty facts stand for a class with no key in either view. Nothing is known about a server
    // then, so both forms leave it out instead of showing an object full of nulls.
    encoder.server = ServerFacts();
    encoder.trial.call.status = static_cast<HRESULT>(0x80040154);
    encoder.cause = DecideCause(encoder.server, encoder.trial);
    std::string text = Render(encoder, PROBE_OUTPUT_LINES);
    EXPECT_NE(text.find("    cause              not-registered: no class {11112222-3333-4444-5555-666666666666} is "
                        "registered"),
              std::string::npos)
        << text;
    // The spaces around the word make this the label of the server line; the word itself may well
    // occur inside a sentence.
    EXPECT_EQ(text.find("    server "), std::string::npos) << text;
    std::string json = Render(encoder, PROBE_OUTPUT_JSON);
    EXPECT_NE(json.find("\"cause\": \"not-registered\""), std::string::npos) << json;
    EXPECT_EQ(json.find("\"server\""), std::string::npos) << json;
}

// A child that crashed sent no result, so there is no HRESULT to show and the time must come from
// the end of the call. The same record is then turned into a timeout.
TEST(RenderEncoder, AnIsolatedCrashHasNoHresultButItsException)
{
    EncoderRecord encoder = Encoder();
    encoder.trial.end.outcome = CALL_CRASHED;
    encoder.trial.end.exception = 0xC0000005;
    encoder.trial.end.milliseconds = 42.25;
    // An emptied result has status 0, which would read as S_OK. The expected "hresult": null shows
    // that the renderer asks for the outcome before it shows a status.
    encoder.trial.call = TrialResult();
    encoder.cause = DecideCause(encoder.server, encoder.trial);
    ASSERT_EQ(encoder.cause, CAUSE_CRASHED);
    std::string text = Render(encoder, PROBE_OUTPUT_LINES, true);
    EXPECT_NE(text.find("    creation           crashed (exception 0xC0000005), 42.250 ms\n"
                        "    cause              crashed: creating the filter raised exception 0xC0000005; the "
                        "probe's child process ended\n"),
              std::string::npos)
        << text;
    std::string json = Render(encoder, PROBE_OUTPUT_JSON, true);
    EXPECT_NE(json.find("\"created\": false, \"hresult\": null, \"hresult_name\": null, \"milliseconds\": 42.250, "
                        "\"outcome\": \"crashed\", \"exception\": \"0xC0000005\", \"cause\": \"crashed\""),
              std::string::npos)
        << json;

    // The exception is still in the record, and the last check makes sure that a timeout does not
    // print it. The limit of 2 s and the measured 42.250 ms are separate fields, and both are
    // shown.
    encoder.trial.end.outcome = CALL_TIMED_OUT;
    encoder.trial.end.timeout_seconds = 2;
    encoder.cause = DecideCause(encoder.server, encoder.trial);
    text = Render(encoder, PROBE_OUTPUT_LINES, true);
    EXPECT_NE(text.find("    creation           timed out after 2 s, 42.250 ms\n"), std::string::npos) << text;
    json = Render(encoder, PROBE_OUTPUT_JSON, true);
    EXPECT_NE(json.find("\"outcome\": \"timed-out\", \"cause\": \"timed-out\""), std::string::npos) << json;
    EXPECT_EQ(json.find("\"exception\""), std::string::npos) << json;
}

// What a user sees of one listing: its part of the report, the line for the error stream, and
// whether the run counts the listing as failed.
struct Rendered
{
    std::string out;
    std::string err;
    bool failed;
};

// The encoder listing's part of a report without explanation.
Rendered RenderListingAs(const ListingRecord &listing, bool isolated, ProbeOutput output, bool explain)
{
    // No component records and report.explained false. Even with explain set in the target nothing
    // can be marked, which gives the words "no component is marked crashed".
    ProbeReport report = {};
    report.isolated = isolated;
    report.playback = Listing(CALL_RETURNED, PROBE_LISTING_PLAYBACK);
    report.encoder = listing;
    std::string all = RenderReportAs(report, output, explain);
    const char *from = output == PROBE_OUTPUT_JSON ? "  \"encoder\": {\n" : output == PROBE_OUTPUT_RAW ? "encoder: " : "Encoder formats:";
    // The encoder listing is the last part of the report, so everything from its heading to the
    // end belongs to it. If the heading is missing, the whole output is returned and shows up in
    // the failed comparison.
    size_t start = all.find(from);
    std::string part = start == std::string::npos ? all : all.substr(start);
    // Takes off the frame around the members: the opening line "encoder" with its brace has 15
    // characters, and the two closing braces with their line breaks have 7. The size check keeps
    // the subtraction from wrapping round when the part is shorter than the frame's 22.
    if (output == PROBE_OUTPUT_JSON && part.size() > 22)
        part = part.substr(15, part.size() - 15 - 7);
    Capture err;
    WriteListingProblem(err.file(), listing);
    return {part, err.text(), ListingFailed(listing)};
}

// The enumeration that sets the listing's limit hung: the listing was not called, and no component is blamed.
TEST(RenderListing, AListingNotCalledForItsHungCountSaysSo)
{
    ListingRecord listing = Listing(CALL_TIMED_OUT);
    // The place tells this timeout from one inside the listing itself. The sentence then says that
    // the listing was not called, and the hint to look for a guilty component is left out even
    // with explain set.
    listing.end.timeout_place = TIMEOUT_IN_COUNT;
    const std::string words = "was not called: the registry library's enumeration that sets its limit did not "
                              "return within 10 s and was ended";
    EXPECT_EQ(RenderListingAs(listing, true, PROBE_OUTPUT_LINES, true).out,
              "Encoder formats:\n  (the encoder listing " + words + ")\n");
    EXPECT_EQ(RenderListingAs(listing, true, PROBE_OUTPUT_LINES, true).err,
              "pellorvane-probe: QXGetSupportedMediaEncoderFormat " + words + "\n");
    EXPECT_EQ(RenderListingAs(listing, true, PROBE_OUTPUT_JSON, false).out,
              "    \"outcome\": \"timed-out\",\n    \"timed_out_in\": \"count\",\n    \"result\": null,\n"
              "    \"formats\": []");
}

// Compares all three results for each way a listing can end: the report in its several forms, the
// error line, and the failed flag. With explain the words say that no component is marked; without
// it they tell the user to run with --explain. The error line is the same either way.
TEST(RenderListing, AListingThatNeverReturnedIsSaidPlainly)
{
    struct Case
    {
        CallOutcome outcome;
        ProbeOutput output;
        bool explain;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {CALL_CRASHED, PROBE_OUTPUT_LINES, true,
         "Encoder formats:\n  (the encoder listing crashed (exception 0xC0000005); no component is marked "
         "crashed)\n",
         "pellorvane-probe: QXGetSupportedMediaEncoderFormat crashed (exception 0xC0000005)\n"},
        {CALL_CRASHED, PROBE_OUTPUT_LINES, false,
         "Encoder formats:\n  (the encoder listing crashed (exception 0xC0000005); --explain looks for the "
         "component that did it)\n",
         "pellorvane-probe: QXGetSupportedMediaEncoderFormat crashed (exception 0xC0000005)\n"},
        {CALL_TIMED_OUT, PROBE_OUTPUT_RAW, false,
         "encoder: (the encoder listing did not return within 10 s and was ended; --explain looks for the "
         "component that did it)\n",
         "pellorvane-probe: QXGetSupportedMediaEncoderFormat did not return within 10 s and was ended\n"},
        {CALL_CRASHED, PROBE_OUTPUT_JSON, false,
         "    \"outcome\": \"crashed\",\n    \"exception\": \"0xC0000005\",\n    \"result\": null,\n"
         "    \"formats\": []",
         "pellorvane-probe: QXGetSupportedMediaEncoderFormat crashed (exception 0xC0000005)\n"},
        {CALL_TIMED_OUT, PROBE_OUTPUT_JSON, false,
         "    \"outcome\": \"timed-out\",\n    \"result\": null,\n    \"formats\": []",
         "pellorvane-probe: QXGetSupportedMediaEncoderFormat did not return within 10 s and was ended\n"},
        {CALL_EXITED, PROBE_OUTPUT_LINES, false,
         "Encoder formats:\n  (the encoder listing exited (exit code 7); --explain looks for the component "
         "that did it)\n",
         "pellorvane-probe: QXGetSupportedMediaEncoderFormat exited (exit code 7)\n"},
        {CALL_EXITED, PROBE_OUTPUT_JSON, false,
         "    \"outcome\": \"exited\",\n    \"exit_code\": 7,\n    \"exited_through\": \"ExitProcess\",\n"
         "    \"result\": null,\n    \"formats\": []",
         "pellorvane-probe: QXGetSupportedMediaEncoderFormat exited (exit code 7)\n"},
        {CALL_BROKE_CHANNEL, PROBE_OUTPUT_LINES, true,
         "Encoder formats:\n  (the encoder listing broke the probe's channel to its child process (it closed or "
         "replaced the channel's handles) and was ended; no component is marked broke-channel)\n",
         "pellorvane-probe: QXGetSupportedMediaEncoderFormat broke the probe's channel to its child process (it "
         "closed or replaced the channel's handles) and was ended\n"},
        {CALL_BROKE_CHANNEL, PROBE_OUTPUT_JSON, false,
         "    \"outcome\": \"broke-channel\",\n    \"channel_break\": \"handles\",\n    \"result\": null,\n"
         "    \"formats\": []",
         "pellorvane-probe: QXGetSupportedMediaEncoderFormat broke the probe's channel to its child process (it "
         "closed or replaced the channel's handles) and was ended\n"},
        {CALL_RETURNED, PROBE_OUTPUT_JSON, false,
         "    \"outcome\": \"returned\",\n    \"result\": 0,\n    \"list\": \"mp3,wav\",\n"
         "    \"formats\": [\"mp3\", \"wav\"]",
         ""},
    };
    for (const Case &c : cases)
    {
        Rendered rendered = RenderListingAs(Listing(c.outcome), true, c.output, c.explain);
        EXPECT_EQ(rendered.out, c.out);
        EXPECT_EQ(rendered.err, c.err);
        // Any outcome but a return counts as a failure, whatever the output form.
        EXPECT_EQ(rendered.failed, c.outcome != CALL_RETURNED);
    }
    // In-process a listing object is as it always was.
    Rendered plain = RenderListingAs(Listing(CALL_RETURNED), false, PROBE_OUTPUT_JSON, false);
    // Without isolation there is no child whose end could be told, so the object has no "outcome"
    // member. The isolated case of the same listing above does have it.
    EXPECT_EQ(plain.out, "    \"result\": 0,\n    \"list\": \"mp3,wav\",\n    \"formats\": [\"mp3\", \"wav\"]");
}

// The listing's words point at marked components only when one is, and else say what the search for company
// found; the culprit's component and the JSON say it too.
TEST(RenderListing, AFailedListingPointsOnlyAtWhatIsMarked)
{
    // The three identifiers differ in their first group alone. The names stand for the places that
    // the components take in the report: company first, the other one second, culprit last.
    const GUID culprit_id = {0xC0000001, 0x3333, 0x4444, {0x55, 0x55, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66}};
    const GUID company_id = {0xA0000001, 0x3333, 0x4444, {0x55, 0x55, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66}};
    const GUID other_id = {0xA0000002, 0x3333, 0x4444, {0x55, 0x55, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66}};
    // The words start right after the listing's own failure, so they include the punctuation and
    // the closing parenthesis. An empty component line means that no component may carry an "in
    // company" line.
    struct Case
    {
        const char *name;
        void (*change)(ProbeReport &);
        std::string listing_words;  // after "(the encoder listing crashed (exception 0xC0000005)"
        std::string component_line; // of the culprit, or "" for none
        std::vector<std::string> json;
    };
    const Case cases[] = {
        {"a crashed trial", [](ProbeReport &r) { r.encoder_records[1].trial.end.outcome = CALL_CRASHED; },
         "; see the components marked crashed)", "", {}},
        {"a trial that timed out, where the listing crashed",
         [](ProbeReport &r) { r.encoder_records[1].trial.end.outcome = CALL_TIMED_OUT; },
         "; no component is marked crashed)", "", {}},
        {"a culprit and its company",
         [](ProbeReport &r) {
             // Culprit and company are indices into the encoder records: 2 is {C0000001-...} and 0
             // is {A0000001-...}. The outcome chooses the verb, "crashes" here and "hangs" for a
             // timeout, and narrowed says that the search finished, so no remark about a bound
             // follows.
             r.company.search = COMPANY_FOUND;
             r.company.replayed = true;
             r.company.culprit = 2;
             r.company.outcome = CALL_CRASHED;
             r.company.exception = 0xC0000005;
             r.company.company_count = 1;
             r.company.company[0] = 0;
             r.company.narrowed = true;
             r.company.children = 3;
         },
         "; no component is marked crashed: {C0000001-3333-4444-5555-666666666666} crashes only after "
         "{A0000001-3333-4444-5555-666666666666} was created in the same process)",
         "    in company         {C0000001-3333-4444-5555-666666666666} crashes only after "
         "{A0000001-3333-4444-5555-666666666666} was created in the same process (3 child processes, ",
         {"\"sequence\": {\"search\": \"culprit-found\", \"replayed\": true, \"culprit\": "
          "\"{C0000001-3333-4444-5555-666666666666}\", \"culprit_index\": 2, \"culprit_end\": {\"outcome\": "
          "\"crashed\", \"exception\": \"0xC0000005\"}, \"company\": [\"{A0000001-3333-4444-5555-666666666666}\"], "
          "\"company_count\": 1, \"narrowed\": true, \"child_processes\": 3, "}},
        {"a company of two that the bound cut",
         [](ProbeReport &r) {
             // Narrowed stays false: the company of two may be larger than needed, and the words
             // have to say so. Two members also change "was created" to "were created".
             r.company.search = COMPANY_FOUND;
             r.company.culprit = 2;
             r.company.outcome = CALL_TIMED_OUT;
             r.company.company_count = 2;
             r.company.company[0] = 0;
             r.company.company[1] = 1;
             r.company.children = 1;
         },
         "; no component is marked crashed: {C0000001-3333-4444-5555-666666666666} hangs only after "
         "{A0000001-3333-4444-5555-666666666666} and {A0000002-3333-4444-5555-666666666666} were created in the "
         "same process (the search reached its bound before it could leave out any more of them))",
         "    in company         {C0000001-3333-4444-5555-666666666666} hangs only after ", {"\"narrowed\": false"}},
        {"a culprit that fails alone",
         [](ProbeReport &r) {
             // No company is counted, so JSON shows an empty list and the sentence speaks of the
             // component alone in a fresh child.
             r.company.search = COMPANY_ALONE;
             r.company.replayed = true;
             r.company.culprit = 2;
             r.company.outcome = CALL_CRASHED;
             r.company.children = 2;
         },
         "; no component is marked crashed: {C0000001-3333-4444-5555-666666666666} crashes when it is created "
         "again, alone in a fresh child process)",
         "    in company         {C0000001-3333-4444-5555-666666666666} crashes when it is created again, alone in "
         "a fresh child process (2 child processes, ",
         {"\"search\": \"culprit-alone\"", "\"company\": [], \"company_count\": 0"}},
        {"no culprit",
         [](ProbeReport &r) {
             // The culprit's index is still 0 here, which would be a real component. The result of
             // the search must be asked first, so that JSON gives null and no component is
             // accused.
             r.company.search = COMPANY_NOT_FOUND;
             r.company.replayed = true;
             r.company.children = 1;
         },
         "; no component is marked crashed: repeating the creations in the listing's order in one child process "
         "found no culprit)",
         "",
         {"\"sequence\": {\"search\": \"no-culprit\", \"replayed\": true, \"culprit\": null, \"culprit_index\": "
          "null, \"culprit_end\": null, \"company\": [], ",
          "\"detail\": \"repeating the creations in the listing's order in one child process found no culprit\""}},
    };
    for (const Case &c : cases)
    {
        EncoderRecord encoders[3] = {Encoder(), Encoder(), Encoder()};
        encoders[0].reading.identifier = company_id;
        encoders[1].reading.identifier = other_id;
        encoders[2].reading.identifier = culprit_id;
        ProbeReport report = ReportOf(encoders, true);
        // ReportOf counts one record; without this the culprit at index 2 would lie outside the
        // report.
        report.encoders.count = report.encoders.walked = 3;
        report.encoder = Listing(CALL_CRASHED);
        c.change(report);
        std::string text = RenderReportAs(report, PROBE_OUTPUT_LINES);
        EXPECT_NE(text.find("(the encoder listing crashed (exception 0xC0000005)" + c.listing_words + "\n"),
                  std::string::npos)
            << c.name << ":\n" << text;
        // Checked in both directions: the line must be there when a culprit is known, and must be
        // absent when there is none.
        EXPECT_EQ(text.find("in company") != std::string::npos, !c.component_line.empty()) << c.name << ":\n" << text;
        if (!c.component_line.empty())
        {
            // The line belongs to the culprit's component, the last one.
            size_t culprit = text.find("  {C0000001-3333-4444-5555-666666666666}\n");
            size_t line = text.find(c.component_line);
            EXPECT_TRUE(culprit != std::string::npos && line != std::string::npos && line > culprit)
                << c.name << ":\n" << text;
        }
        std::string json = RenderReportAs(report, PROBE_OUTPUT_JSON);
        // The member exists exactly when a search was made. The first two cases made none, because
        // a trial had already failed there.
        EXPECT_EQ(json.find("\"sequence\"") != std::string::npos, report.company.search != COMPANY_NOT_SOUGHT)
            << c.name << ":\n" << json;
        for (const std::string &part : c.json)
            EXPECT_NE(json.find(part), std::string::npos) << c.name << ": no " << part << " in\n" << json;
    }
}

// A retry alone is in the JSON whatever it gave.
TEST(RenderEncoder, ARetryIsAlwaysSaid)
{
    EncoderRecord encoder = Encoder();
    encoder.cause = CAUSE_CRASHED;
    encoder.trial.end.outcome = CALL_CRASHED;
    encoder.trial.end.exception = 0xC0000005;
    // Without a retry the member is absent, so its presence alone tells that the class was tried a
    // second time.
    EXPECT_EQ(Render(encoder, PROBE_OUTPUT_JSON, true).find("retried_alone"), std::string::npos);
    encoder.trial.retried_alone = true;
    encoder.trial.retry_outcome = CALL_CRASHED;
    encoder.trial.retry_exception = 0xC0000005;
    EXPECT_NE(Render(encoder, PROBE_OUTPUT_JSON, true)
                  .find("\"retried_alone\": {\"outcome\": \"crashed\", \"exception\": \"0xC0000005\"}"),
              std::string::npos)
        << Render(encoder, PROBE_OUTPUT_JSON, true);
    // The retry's exception is still set from the crash before. The object closes right after the
    // outcome, so an exception that no longer applies is not shown.
    encoder.trial.retry_outcome = CALL_RETURNED;
    EXPECT_NE(Render(encoder, PROBE_OUTPUT_JSON, true).find("\"retried_alone\": {\"outcome\": \"returned\"}"),
              std::string::npos);
}

TEST(RenderCategory, NothingToCompareWithAListingThatNeverReturned)
{
    EncoderRecord encoder = Encoder();
    ProbeReport report = ReportOf(&encoder, true);
    // Deliberately not the list "mp3,wav" that Listing gives, so a renderer that compared the two
    // by itself would be noticed below.
    Copy(u"mp3", report.encoders.recreated);
    for (CallOutcome outcome : {CALL_CRASHED, CALL_EXITED, CALL_TIMED_OUT})
    {
        report.encoder = Listing(outcome);
        // A call that did not return still has a time, and the category shows it although there is
        // no list to compare.
        report.encoder.call.milliseconds = 2000;
        std::string text = RenderReportAs(report, PROBE_OUTPUT_LINES);
        EXPECT_NE(text.find("  recreated list       \"mp3\" (nothing to compare with)\n"
                            "  listing took         2000.000 ms\n"),
                  std::string::npos)
            << text;
    }
    // The walk decides; the renderer says what it decided.
    report.encoder = Listing(CALL_RETURNED);
    report.encoders.comparable = true;
    EXPECT_NE(RenderReportAs(report, PROBE_OUTPUT_JSON).find("\"agrees\": false"), std::string::npos);
    EXPECT_NE(RenderReportAs(report, PROBE_OUTPUT_LINES).find(", but the encoder list is \"mp3,wav\"\n"),
              std::string::npos);
    // The two lists still differ, yet the output now says that they agree: the renderer passes on
    // the flag and does not compare.
    report.encoders.agrees = true;
    EXPECT_NE(RenderReportAs(report, PROBE_OUTPUT_JSON).find("\"agrees\": true"), std::string::npos);
}

// An overrun can damage memory anywhere, so a crash of the listing is then put down to the
// registry library and the components are not pointed at. Each case gives parts that must appear
// and parts that must not, as the lines around them are covered by other tests.
TEST(RenderCategory, ARegistryLibraryThatOverranIsNamedAndNoFilterIs)
{
    // Written is what the read claimed, bytes_past what was found written behind the buffer. The
    // fill holds the size of the array in identifiers, the count that the call left, and the bytes
    // written past the array.
    struct Case
    {
        const char *what;
        UINT32 written, bytes_past;
        FillCheck fill;
        std::vector<std::string> text, json; // parts that each output holds
        std::vector<std::string> not_text;   // and parts that the text must not hold
    };
    const std::string listing_overran = "(the encoder listing crashed (exception 0xC0000005); the registry library "
                                        "overran the buffers the probe handed it (see the lines marked overran)";
    // In the first case 65536 claimed bytes less the 1024 of the buffer give 64512 past it. In the
    // second, 16 bytes are one identifier past an array of 3. A read that claims too much is
    // already reported, while a fill that claims 4 of 3 without writing past the array is not: the
    // last case then points at the crashed component again.
    const Case cases[] = {
        {"a read that wrote past the buffer", 65536, 64512, {1, 1, 0},
         {"    Media Format       \"flac\"\n    overran            the read said it wrote 65536 bytes into the "
          "1024-byte buffer, and wrote 64512 bytes past the 1024-byte buffer",
          listing_overran},
         {"\"Media Format\": {\"result\": 0, \"type\": 2, \"value\": \"flac\", \"overrun\": {\"buffer_bytes\": "
          "1024, \"written\": 65536, \"bytes_past\": 64512}}",
          "\"exception\": \"0xC0000005\",\n    \"registry_overran\": true,\n"},
         {"marked crashed", "fill overran"}},
        {"a read that only said too much, and a fill call one identifier past its array", 65536, 0, {3, 4, 16},
         {"    overran            the read said it wrote 65536 bytes into the 1024-byte buffer, and wrote none past "
          "it\n",
          "): 1 component\n  fill overran         the registry library's fill call wrote 16 bytes (1 identifier) "
          "past the array of 3 that its count call sized, and left a count of 4",
          listing_overran},
         {",\n    \"fill_overrun\": {\"array_identifiers\": 3, \"filled\": 4, \"bytes_past\": 16, "
          "\"identifiers_past\": 1},\n    \"components_result\"",
          "\"overrun\": {\"buffer_bytes\": 1024, \"written\": 65536, \"bytes_past\": 0}"},
         {"marked crashed"}},
        // The crash points at the components as before.
        {"nothing overran: a fill that only claims more", 1024, 0, {3, 4, 0},
         {"; see the components marked crashed)"}, {}, {"overran"}},
    };
    for (const Case &c : cases)
    {
        EncoderRecord encoder = Encoder();
        encoder.reading.media_format.written = c.written;
        encoder.reading.media_format.bytes_past = c.bytes_past;
        // Its trial crashed too, so a crashed listing without an over-run has a component to point at.
        encoder.trial.end.outcome = CALL_CRASHED;
        encoder.trial.end.exception = 0xC0000005;
        ProbeReport report = ReportOf(&encoder, true);
        report.encoder = Listing(CALL_CRASHED);
        report.encoders.fill = c.fill;
        std::string text = RenderReportAs(report, PROBE_OUTPUT_LINES);
        std::string json = RenderReportAs(report, PROBE_OUTPUT_JSON);
        for (const std::string &part : c.text)
            EXPECT_NE(text.find(part), std::string::npos) << c.what << ": no \"" << part << "\" in\n" << text;
        for (const std::string &part : c.not_text)
            EXPECT_EQ(text.find(part), std::string::npos) << c.what << ": \"" << part << "\" in\n" << text;
        for (const std::string &part : c.json)
            EXPECT_NE(json.find(part), std::string::npos) << c.what << ": no \"" << part << "\" in\n" << json;
        // The shortened word matches both "overrun" and "overran", so no member about an overrun
        // can slip through.
        if (c.json.empty())
        {
            EXPECT_EQ(json.find("overr"), std::string::npos) << c.what << "\n" << json;
        }
    }
}

// Registry values and a filter's output can hold any character. The text form must keep a record
// on its line and send no control character to a terminal, while JSON has to give back the exact
// value. The same report is rendered in all three forms.
TEST(RenderText, RegistryStringsAreEscapedAndJsonStaysExact)
{
    EncoderRecord encoder = Encoder();
    // The literal is split because a hex escape takes every hex digit that follows: unsplit,
    // "\x9b0" would be read as one character. The value mixes a line break with an escape
    // character and a C1 control, which the two forms treat differently.
    Copy(u"fl\nac\x1b[2J\x9b" u"0m", encoder.reading.media_format.value);
    encoder.server.expanded = u"C:\\a\nb\x85.dll";
    // The same text as the expanded path, so the detail has no "registered as" and ends right
    // after "does not exist".
    encoder.server.registered = u"C:\\a\nb\x85.dll";
    // Counts the units of the text below with its line break and its last space: 2 + 1 + 6 = 9.
    // The label-like word after the break would look like a line of the report if the break were
    // printed.
    encoder.trial.end.output_length = 9;
    encoder.trial.end.output = u"hi\ncause ";
    encoder.cause = CAUSE_SERVER_MISSING;
    encoder.server.exists = false;
    ProbeReport report = ReportOf(&encoder);
    Copy(u"a\rb,c", report.encoder.call.list);
    // The carriage return counts as one unit, so "a\rb,c" has 5. The list is split at the comma
    // alone, and the format "a\rb" stays one entry.
    report.encoder.call.length = 5;
    std::string text = RenderReportAs(report, PROBE_OUTPUT_LINES);
    EXPECT_NE(text.find("  a\\rb\n  c\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    server             C:\\a\\nb\\x85.dll (32-bit view, no such file"), std::string::npos)
        << text;
    EXPECT_NE(text.find("the server file C:\\a\\nb\\x85.dll does not exist\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    creation output    hi\\ncause \n"), std::string::npos) << text;
    // One record to a line: no raw control character but the line ends.
    for (char unit : text)
    {
        // Plain char may be signed, and bytes of UTF-8 above 0x7F would then be negative and fail
        // the comparison. The conversion keeps them, so only real control characters are caught.
        unsigned char byte = static_cast<unsigned char>(unit);
        EXPECT_TRUE(byte >= 0x20 || byte == '\n') << static_cast<int>(byte);
    }
    // These two bytes are U+0085 in UTF-8. The loop above lets them pass, as both are above 0x20,
    // so they are looked for separately.
    EXPECT_EQ(text.find("\xc2\x85"), std::string::npos) << "C1 controls are escaped too";
    std::string raw = RenderReportAs(report, PROBE_OUTPUT_RAW, false);
    EXPECT_NE(raw.find("encoder: a\\rb,c\n"), std::string::npos) << raw;

    std::string json = RenderReportAs(report, PROBE_OUTPUT_JSON);
    // JSON must escape what is below 0x20, so the line break and 0x1b are escaped, but 0x9b may
    // stand as it is and comes out as its two UTF-8 bytes.
    EXPECT_NE(json.find("\"value\": \"fl\\nac\\u001b[2J\xc2\x9b" "0m\""), std::string::npos) << json;
    EXPECT_NE(text.find("    Media Format       \"fl\\nac\\u001b[2J\\u009b0m\"\n"), std::string::npos) << text;
    EXPECT_NE(json.find("\"expanded\": \"C:\\\\a\\nb\xc2\x85.dll\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"output\": \"hi\\ncause \""), std::string::npos) << json;
}

} // namespace

namespace
{

// A child's answer is checked before anything reads it: each bad field alone makes it invalid.
TEST(Answers, ATornOrForgedListingIsRejected)
{
    // A consistent answer to start from: the flag, the list, and a length that is the index of the
    // terminator. It must pass first, or the rejections below would prove nothing.
    ListingResult good = {};
    good.has_list = true;
    Copy(u"mp3,wav", good.list);
    good.length = 7;
    ASSERT_TRUE(IsValidListingResult(good));
    ListingResult full = {};
    full.has_list = true;
    for (WCHAR &unit : full.list)
        unit = 'a';
    full.length = FORMAT_LIST_CHARS;
    // Without this fault the list would have to hold a terminator. With it, a length equal to the
    // whole array is the right one.
    full.fault = LISTING_FAULT_UNTERMINATED;
    EXPECT_TRUE(IsValidListingResult(full)) << "a full list without terminator, said so";

    struct Case
    {
        const char *what;
        void (*change)(ListingResult &);
    };
    // Each entry breaks one rule of the good answer. For "mp3,wav" with length 7, a length of 3
    // points at the comma, and an 'x' at index 7 moves the first zero to index 8, so in both the
    // length and the terminator no longer meet.
    const Case cases[] = {
        {"a length past the list", [](ListingResult &l) { l.length = FORMAT_LIST_CHARS + 1; }},
        {"a length that is not where the terminator is", [](ListingResult &l) { l.length = 3; }},
        {"a list without its terminator", [](ListingResult &l) { l.list[7] = 'x'; }},
        {"a fault that is no fault", [](ListingResult &l) {
             // The number is put in as raw bytes, the way it would arrive from another process; an
             // assignment would need a cast to the enumeration.
             int forged = 9;
             memcpy(&l.fault, &forged, sizeof forged);
         }},
        {"no list but a length", [](ListingResult &l) { l.has_list = false; }},
        {"a flag that is neither true nor false", [](ListingResult &l) {
             // Assigning 2 to a bool would store true. Copying the byte keeps a value that is
             // neither, which must be found by looking at the byte and not by testing the bool.
             unsigned char forged = 2;
             memcpy(&l.has_list, &forged, 1);
         }},
        {"a negative time", [](ListingResult &l) { l.milliseconds = -1; }},
    };
    for (const Case &c : cases)
    {
        // Starts from the good answer again, so one forged field at a time is responsible for the
        // rejection.
        ListingResult forged = good;
        c.change(forged);
        EXPECT_FALSE(IsValidListingResult(forged)) << c.what;
    }
    // The very list that was valid above is rejected once the fault is gone, so the validity hangs
    // on the two fitting together.
    full.fault = LISTING_FAULT_NONE;
    EXPECT_FALSE(IsValidListingResult(full)) << "a full list that claims a terminator";
}

TEST(Answers, ATornOrForgedReadingOrTrialIsRejected)
{
    ComponentReading reading = {};
    Copy(u"mp3", reading.media_format.value);
    ASSERT_TRUE(IsValidComponentReading(reading, true));
    // Fills the whole array so that no terminator is left. The second argument tells whether the
    // second property belongs to the answer: false ignores it, true makes the same reading
    // invalid.
    for (WCHAR &unit : reading.media_format_ex.value)
        unit = 'x';
    EXPECT_TRUE(IsValidComponentReading(reading, false)) << "an encoder's answer has no second property";
    EXPECT_FALSE(IsValidComponentReading(reading, true)) << "a value without a terminator";
    reading.media_format_ex.value[0] = 0;
    // The bound is inclusive: the guard may be overwritten to its last byte, but one byte more
    // could not have been measured.
    reading.media_format.bytes_past = PROBE_GUARD_BYTES;
    EXPECT_TRUE(IsValidComponentReading(reading, true)) << "a read that wrote the whole guard";
    reading.media_format.bytes_past = PROBE_GUARD_BYTES + 1;
    EXPECT_FALSE(IsValidComponentReading(reading, true)) << "a read past the guard, which no answer can hold";

    // A valid trial that failed at loading, with its message. The failed step matters for the
    // cases below, since "created" contradicts it.
    TrialResult trial = {};
    trial.failed_step = STEP_LOAD;
    Copy(u"Module not found.", trial.load_message);
    ASSERT_TRUE(IsValidTrialResult(trial));
    struct Case
    {
        const char *what;
        void (*change)(TrialResult &);
    };
    const Case cases[] = {
        {"a step that is no step", [](TrialResult &t) {
             int forged = 42;
             memcpy(&t.failed_step, &forged, sizeof forged);
         }},
        {"a message without its terminator", [](TrialResult &t) {
             // The whole array is filled, so that reading the message as a string would run past
             // its end.
             for (WCHAR &unit : t.load_message)
                 unit = 'm';
         }},
        {"created, yet a step failed", [](TrialResult &t) { t.created = true; }},
        {"not a filter, yet not created", [](TrialResult &t) {
             // The failed step is removed first. The record then breaks one rule alone: an object
             // cannot refuse the interface when none was created.
             t.failed_step = STEP_NOT_TRIED;
             t.refused_filter = true;
         }},
        {"the refusal's flag neither true nor false", [](TrialResult &t) {
             unsigned char forged = 2;
             memcpy(&t.refused_filter, &forged, 1);
         }},
        {"a flag that is neither true nor false", [](TrialResult &t) {
             // A byte with just its top bit set: it would count as true if it were simply tested.
             unsigned char forged = 0x80;
             memcpy(&t.step_null_pointer, &forged, 1);
         }},
    };
    for (const Case &c : cases)
    {
        TrialResult forged = trial;
        c.change(forged);
        EXPECT_FALSE(IsValidTrialResult(forged)) << c.what;
    }
}

// KeepOutput puts a text into the store and lets the call's record point to it; AppendOutput adds
// a call's output to what the run has so far. The records own nothing: their texts belong to the
// store and are gone after FreeTextStore.
TEST(Output, WhatCallsWroteJoinsUpToItsCapacity)
{
    TextStore texts = {};
    CallEnd run = {};
    CallEnd call = {};
    KeepOutput(&texts, u"abc", 3, false, &call);
    AppendOutput(&texts, &run, call);
    EXPECT_EQ(run.output, call.output) << "the first output is shared, not copied";
    // The joined text must be a new one. The first output is still shared with call, which is
    // appended again further down and has to read "abc" then.
    AppendOutput(&texts, &run, call);
    EXPECT_EQ(Text(run.output), u"abcabc");
    EXPECT_EQ(run.output_length, 6u);
    EXPECT_FALSE(run.output_truncated);

    // One unit less than the capacity, so that of "abc" just the 'a' fits. The two lost units set
    // the truncated flag, and the terminator stands one place behind the capacity.
    std::vector<WCHAR> long_output(PROBE_OUTPUT_BYTES - 1, u'x');
    KeepOutput(&texts, long_output.data(), PROBE_OUTPUT_BYTES - 1, false, &run);
    AppendOutput(&texts, &run, call);
    EXPECT_EQ(run.output_length, static_cast<UINT32>(PROBE_OUTPUT_BYTES));
    EXPECT_EQ(run.output[PROBE_OUTPUT_BYTES - 1], u'a');
    EXPECT_EQ(run.output[PROBE_OUTPUT_BYTES], 0) << "terminated";
    EXPECT_TRUE(run.output_truncated) << "what did not fit is said to be missing";

    // Neither side has any text here, so the flag is the one thing to carry over. Skipping an
    // empty output altogether would lose it.
    CallEnd cut = {};
    cut.output_truncated = true;
    CallEnd empty = {};
    AppendOutput(&texts, &empty, cut);
    EXPECT_TRUE(empty.output_truncated) << "a call's own cut carries over";
    FreeTextStore(&texts);
}

// The component records hold no room for what is almost always empty (17 KB a component did: 357 MB at
// 10,000 + 10,000): 10,000 of each fit in 64 MiB, and calls that print nothing keep nothing.
TEST(Output, ComponentRecordsStaySmallAndSilentCallsKeepNothing)
{
    // 64 MiB over 10,000 components leaves about 6,700 bytes for an encoder record and a decoder
    // record together. An array added to either of them counts against that limit.
    const size_t components = 10000;
    EXPECT_LT((sizeof(EncoderRecord) + sizeof(DecoderRecord)) * components, size_t(64) << 20)
        << "encoder record " << sizeof(EncoderRecord) << " bytes, decoder record " << sizeof(DecoderRecord);

    TextStore texts = {};
    CallEnd end = {};
    // The calls share one record and one store; a block made for even one empty output would leave
    // the store's list non-empty.
    for (size_t i = 0; i < components; ++i)
        KeepOutput(&texts, u"", 0, false, &end);
    EXPECT_EQ(texts.blocks, nullptr) << "no block for calls that wrote nothing";
    EXPECT_EQ(end.output, nullptr);
    EXPECT_EQ(end.output_length, 0u);
    FreeTextStore(&texts);
}

// Output in all is bounded: once the store has kept PROBE_KEPT_OUTPUT_UNITS, what calls write is cut and
// marked, so a machine whose every filter prints cannot grow the report without end.
TEST(Output, TheStoreKeepsAtMostItsBoundOfOutput)
{
    TextStore texts = {};
    std::vector<WCHAR> full(PROBE_OUTPUT_BYTES, u'o');
    CallEnd end = {};
    // As many full outputs as the store takes. The bound must be a multiple of one call's
    // capacity, because the total is expected to meet it exactly after the loop.
    UINT32 calls = PROBE_KEPT_OUTPUT_UNITS / PROBE_OUTPUT_BYTES;
    for (UINT32 i = 0; i < calls; ++i)
    {
        KeepOutput(&texts, full.data(), PROBE_OUTPUT_BYTES, false, &end);
        // Stops at the first output that was cut, so a failure names the call instead of repeating
        // itself for the rest.
        ASSERT_EQ(end.output_length, static_cast<UINT32>(PROBE_OUTPUT_BYTES)) << "call " << i;
        ASSERT_FALSE(end.output_truncated);
    }
    EXPECT_EQ(texts.output_units, static_cast<UINT32>(PROBE_KEPT_OUTPUT_UNITS));
    // The record still points to the last full output, so the store has to clear it when it turns
    // this one away. Dropped and truncated are different flags: the first says that the store was
    // full, the second that the call wrote more than one output can hold.
    KeepOutput(&texts, u"late", 4, false, &end);
    EXPECT_EQ(end.output, nullptr);
    EXPECT_EQ(end.output_length, 0u);
    EXPECT_TRUE(end.output_dropped) << "output that was not kept is said to be missing";
    EXPECT_FALSE(end.output_truncated) << "the call's own output was not cut";

    // Shown as missing, not as silence.
    EncoderRecord encoder = Encoder();
    // Replaces the whole end of the trial, not just its output. It holds no pointer into the
    // store, as the output was not kept.
    encoder.trial.end = end;
    EXPECT_NE(Render(encoder, PROBE_OUTPUT_LINES).find("    creation output    (not kept: the probe keeps 4 MiB of "
                                                         "output in all)\n"),
              std::string::npos)
        << Render(encoder, PROBE_OUTPUT_LINES);
    EXPECT_NE(Render(encoder, PROBE_OUTPUT_JSON).find("\"output_dropped\": true"), std::string::npos)
        << Render(encoder, PROBE_OUTPUT_JSON);
    // Freeing also resets the list of blocks, so the store does not keep a pointer to memory that
    // is gone.
    FreeTextStore(&texts);
    EXPECT_EQ(texts.blocks, nullptr);
}

} // namespace
