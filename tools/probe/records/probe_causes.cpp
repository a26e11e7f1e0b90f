/*
 * Decides why the creation of an encoder's filter ended as it did, and puts that into words. A
 * constant table holds one row per cause, with a test and a function that writes the detail;
 * DecideCause takes the first row whose test accepts the server's facts and the trial. Each test
 * therefore counts on the earlier rows having refused, and each detail function counts on its own
 * row having been chosen. The cause must be stored in the encoder's record before BuildCauseDetail
 * runs, as it picks the row by that field. The functions at the end word a separate result: which
 * earlier creations a crash needed.
 */
#include "records/probe_causes.h"

#include "records/probe_words.h"

/* ---- Detail words ---- */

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

/* A step's status; a success that gave no pointer says so, as nothing returned an error. */
static void AppendStepStatus(BuiltText *text, const TrialResult &call)
{
    // The status is written even when it is a success. With S_OK and no pointer the reader gets
    // the success followed by ", but no pointer"; without that addition the text would name a
    // failure and show a success code.
    AppendHresult(text, call.step_status);
    if (call.step_null_pointer)
        AppendAscii(text, ", but no pointer");
}

/* What COM answered, before anything that the server's own road found: the two are never one event. */
static void AppendComFailure(BuiltText *text, const TrialResult &call)
{
    // The wording assumes a negative status. That holds for the callers: DetailNoIBaseFilter
    // returns early on a success, and the rows after no-ibasefilter are reached only when the
    // status is negative, since that row takes every status of zero or more.
    AppendAscii(text, "COM's creation fails with ");
    AppendHresult(text, call.status);
}

// Writes the number first and the system's message only if there is one, so an error for which no
// text is found still gives something to look up. Error 5 gives "error 5", then a colon and the
// message for access denied.
static void AppendSystemError(BuiltText *text, DWORD error)
{
    AppendAscii(text, "error ");
    AppendDecimal(text, error);
    WCHAR message[PROBE_MESSAGE_CHARS];
    FormatSystemMessage(error, message, PROBE_MESSAGE_CHARS);
    if (message[0])
    {
        AppendAscii(text, ": ");
        AppendWide(text, message);
    }
}

// True when the name has no separator and no colon, so that DetailServerMissing can speak of the
// search path instead of a missing file. "filter.ax" is bare; "sub\filter.ax" and "C:filter.ax"
// are not.
static bool IsBareName(LPCWSTR path)
{
    for (; *path; ++path)
        if (*path == '\\' || *path == '/' || *path == ':')
            return false;
    return true;
}

// Words two different ends that share the outcome CALL_CRASHED: a real exception, and an answer
// from the child that did not check out. Only the first goes on to tell of a retry.
static void DetailCrashed(const EncoderRecord &encoder, BuiltText *detail)
{
    // This has to come first: a bad answer is not an exception, so the text below, which quotes an
    // exception code, would not fit it.
    if (encoder.trial.end.bad_answer)
    {
        AppendAscii(detail, "while creating the filter the probe's child process gave an answer that is not "
                            "valid; it was ended");
        return;
    }
    AppendAscii(detail, "creating the filter raised exception ");
    AppendHex32(detail, encoder.trial.end.exception);
    AppendAscii(detail, "; the probe's child process ended");
    const CreationTrial &trial = encoder.trial;
    if (!trial.retried_alone)
        return;
    /* Whatever the retry gave, it is said: a crash alone too is the class's own. */
    AppendAscii(detail, "; tried once more, alone in a fresh child process, it ");
    // Each ending of the retry but a normal return finishes the sentence here. Only CALL_CRASHED
    // shows that the class crashes by itself; the other three are failures of another kind, and
    // are said as such rather than as a crash that was repeated.
    switch (trial.retry_outcome)
    {
    case CALL_CRASHED:
        AppendAscii(detail, "crashed again (exception ");
        AppendHex32(detail, trial.retry_exception);
        AppendAscii(detail, "): the class crashes alone");
        return;
    case CALL_EXITED:
        AppendAscii(detail, "did not crash but exited (exit code ");
        AppendDecimal(detail, trial.retry_exit_code);
        AppendAscii(detail, ")");
        return;
    case CALL_TIMED_OUT:
        AppendAscii(detail, "did not crash but timed out");
        return;
    case CALL_BROKE_CHANNEL:
        AppendAscii(detail, "did not crash but broke the child's channel");
        return;
    case CALL_RETURNED:
        break;
    }
    // Reached only when the retry returned. Returning does not mean that the filter was created,
    // only that the call came back, so the text claims no more than that the crash did not repeat.
    AppendAscii(detail, "did not crash (");
    AppendAscii(detail, OutcomeCode(trial.retry_outcome));
    AppendAscii(detail, "): the class crashed after the earlier trials and not alone, so a host may or may not "
                        "crash");
}

// The exit code alone cannot tell how the process ended, so the wording rests on exit_way. Every
// way other than EXIT_WAY_TERMINATED is worded as ExitProcess or abort; a new way would need its
// own branch.
static void DetailExited(const EncoderRecord &encoder, BuiltText *detail)
{
    AppendAscii(detail, "creating the filter ended the probe's child process with exit code ");
    AppendDecimal(detail, encoder.trial.end.exit_code);
    if (encoder.trial.end.exit_way == EXIT_WAY_TERMINATED)
        AppendAscii(detail, ": the filter or a DLL it loads called TerminateProcess on it (none of ExitProcess's "
                            "notifications ran)");
    else
        AppendAscii(detail, ": the filter or a DLL it loads called ExitProcess or abort");
}

// The place of the timeout is tested twice because the seconds stand in the middle of the
// sentence: one test picks the words before the number, the other those after it. Both must stay
// alike, or the text would begin with loading and end with creating.
static void DetailTimedOut(const EncoderRecord &encoder, BuiltText *detail)
{
    if (encoder.trial.end.timeout_place == TIMEOUT_IN_LOADER)
        AppendAscii(detail, "loading the filter's DLL did not return within ");
    else
        AppendAscii(detail, "creating the filter did not return within ");
    AppendDecimal(detail, encoder.trial.end.timeout_seconds);
    if (encoder.trial.end.timeout_place == TIMEOUT_IN_LOADER)
        AppendAscii(detail, " s: its thread was still in the loader, in the DllMain of the server or of a DLL it "
                            "loads");
    else
        AppendAscii(detail, " s");
    AppendAscii(detail, "; the probe's child process was ended");
}

// The exit code is written only for CHANNEL_BREAK_THREAD_ENDED, where it belongs to the thread
// that ended. For the other breaks the words from ChannelBreakWords stand alone.
static void DetailBrokeChannel(const EncoderRecord &encoder, BuiltText *detail)
{
    AppendAscii(detail, "creating the filter broke the channel through which the probe's child process answers: ");
    AppendAscii(detail, ChannelBreakWords(encoder.trial.end));
    if (encoder.trial.end.channel_break == CHANNEL_BREAK_THREAD_ENDED)
    {
        AppendAscii(detail, " (exit code ");
        AppendDecimal(detail, encoder.trial.end.exit_code);
        AppendAscii(detail, ")");
    }
    AppendAscii(detail, "; the child was ended, and the components after this one were walked in a new one");
}

// Quotes two answers to the same question: call.status is what the creation gave, requery_status
// what the object said when asked for IBaseFilter again. The contradiction between them is the
// finding, so neither may be dropped.
static void DetailNotAFilter(const EncoderRecord &encoder, BuiltText *detail)
{
    AppendAscii(detail, "the class answered ");
    AppendHresult(detail, encoder.trial.call.status);
    AppendAscii(detail, " for IBaseFilter, but the object it gave is not one (asked for IBaseFilter again, it "
                        "answers ");
    AppendHresult(detail, encoder.trial.call.requery_status);
    /* A success that refuses can only be one without a pointer. */
    if (encoder.trial.call.requery_status >= 0)
        AppendAscii(detail, " but gives no pointer");
    AppendAscii(detail, "): hosts that use this filter will fail; Pellorvane.dll lists its format, as COM said yes");
}

static void DetailCreated(const EncoderRecord &, BuiltText *detail)
{
    AppendAscii(detail, "the filter was created with IBaseFilter");
}

// Declared ahead because the references form a circle: DetailComUninitialised calls this function,
// the table names DetailComUninitialised, and this function's body reads the table.
static void AppendCauseAfterCom(const EncoderRecord &encoder, BuiltText *detail);

// Says first who took COM away, then what COM answered, and last what would be found of this class
// apart from that. The last part matters because the class may have a fault of its own that
// remains once the named filter is gone.
static void DetailComUninitialised(const EncoderRecord &encoder, BuiltText *detail)
{
    const TrialResult &call = encoder.trial.call;
    // The culprit's identifiers are read only when com_culprit_known is set. Otherwise the text
    // says that no earlier trial is known to have done it and names no filter.
    if (call.com_culprit_known)
    {
        AppendAscii(detail, "COM was uninitialised on this thread by the filter of ");
        AppendGuid(detail, call.com_culprit_component);
        AppendAscii(detail, " (class ");
        AppendGuid(detail, call.com_culprit_class);
        AppendAscii(detail, "), created earlier in the same process");
    }
    else
        AppendAscii(detail, "COM was no longer initialised on this thread when creation began, and no earlier "
                            "trial of the same process is known to have uninitialised it");
    AppendAscii(detail, ": COM's creation fails with ");
    AppendHresult(detail, call.status);
    AppendAscii(detail, ", as in a host that lists encoders after it");
    AppendCauseAfterCom(encoder, detail);
}

// Has one branch for each half of the test in NoIBaseFilter. A status of zero or more means that
// COM reported success without a pointer; a negative one means that the row was chosen by
// STEP_INTERFACE, and then step_status holds the refusal of the server's own object.
static void DetailNoIBaseFilter(const EncoderRecord &encoder, BuiltText *detail)
{
    const TrialResult &call = encoder.trial.call;
    if (call.status >= 0)
    {
        AppendAscii(detail, "COM's creation returned ");
        AppendHresult(detail, call.status);
        AppendAscii(detail, " but no IBaseFilter pointer");
        return;
    }
    AppendComFailure(detail, call);
    AppendAscii(detail, "; the server's own class factory, asked step by step, makes an object that does not give "
                        "IBaseFilter: ");
    AppendStepStatus(detail, call);
}

// Names trial.clsid, the class whose creation was tried. That is not the component's identifier,
// reading.identifier, by which the company words at the end name an encoder.
static void DetailNotRegistered(const EncoderRecord &encoder, BuiltText *detail)
{
    AppendAscii(detail, "no class ");
    AppendGuid(detail, encoder.trial.clsid);
    AppendAscii(detail, " is registered: the filter is not installed, or its registration was removed");
}

static void DetailRegistered64BitOnly(const EncoderRecord &encoder, BuiltText *detail)
{
    AppendAscii(detail, "the class ");
    AppendGuid(detail, encoder.trial.clsid);
    AppendAscii(detail, " is registered only for 64-bit programs; Pellorvane.dll is 32-bit and needs the "
                        "filter's 32-bit version registered");
}

static void DetailNoServer(const EncoderRecord &encoder, BuiltText *detail)
{
    AppendAscii(detail, "the class key ");
    AppendGuid(detail, encoder.trial.clsid);
    AppendAscii(detail, " has no InprocServer32 server path");
}

static void DetailServerPathTooLong(const EncoderRecord &encoder, BuiltText *detail)
{
    AppendAscii(detail, "the server path has ");
    AppendDecimal(detail, encoder.server.path_length);
    AppendAscii(detail, " characters, more than COM reads (");
    // One less than the buffer size, as the terminating zero takes a place. With the 260 of the
    // table's text, the longest path that COM reads has 259 characters, and one of 260 is already
    // too long.
    AppendDecimal(detail, PROBE_COM_PATH_CHARS - 1);
    AppendAscii(detail, "): move the filter to a shorter path and register it again");
}

// The row is chosen by exists being false, which has several reasons: the path is a directory, a
// bare name was not found by searching, or a file with a path is not there. The directory is
// tested first, or the text could deny something that the user can see on the disk.
static void DetailServerMissing(const EncoderRecord &encoder, BuiltText *detail)
{
    const ServerFacts &server = encoder.server;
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
    // The registered text is added only where it differs from the path that was looked for, e.g.
    // "%SystemRoot%\x.ax" against "C:\Windows\x.ax". It is the text to search for in the registry.
    if (!SameWide(server.registered, server.expanded))
    {
        AppendAscii(detail, " (registered as ");
        AppendWide(detail, server.registered);
        AppendAscii(detail, ")");
    }
}

static void DetailServerNot32Bit(const EncoderRecord &encoder, BuiltText *detail)
{
    AppendAscii(detail, "the server file ");
    AppendWide(detail, encoder.server.expanded);
    AppendAscii(detail, " is ");
    AppendMachineKind(detail, encoder.server);
    AppendAscii(detail, ", which a 32-bit program cannot load");
}

/* "<server> cannot be loaded: error 126: <message>". */
static void AppendLoadFailure(BuiltText *text, const ServerFacts &server, const TrialResult &call)
{
    AppendWide(text, server.expanded);
    AppendAscii(text, " cannot be loaded: error ");
    // The number and message come from the step-by-step load in the worker, not from COM: COM's
    // own HRESULT is written by AppendComFailure, and the two can differ.
    AppendDecimal(text, call.load_error);
    if (call.load_message[0])
    {
        AppendAscii(text, ": ");
        AppendWide(text, call.load_message);
    }
}

/* A path that the loader resolves by the current directory or the search path, rather than by itself. */
static bool IsSearchedPath(LPCWSTR path)
{
    // A registered path may begin with a quotation mark; without this step "C:\x.ax" in quotes
    // would have its colon in the wrong place and be taken for a searched path.
    if (path[0] == '"')
        ++path;
    // A drive counts only with a separator after the colon. "C:\x.ax" stands by itself, but
    // "C:x.ax" depends on that drive's current directory and "\x.ax" on the current drive, so both
    // are searched paths, as "x.ax" is. "\\host\share\x.ax" is not. The tests stop at the first
    // mismatch, so nothing is read past the end of a short string.
    bool drive = path[0] && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    bool unc = (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/');
    return !drive && !unc;
}

// Gives both identifiers, since the component is what a listing shows and the class is what the
// registration of the filter to update or remove is found by.
static void AppendStateCulprit(BuiltText *text, const char *state, const StateCulprit &culprit)
{
    AppendAscii(text, state);
    AppendAscii(text, " was changed by the filter of ");
    AppendGuid(text, culprit.component);
    AppendAscii(text, " (class ");
    AppendGuid(text, culprit.clsid);
    AppendAscii(text, ")");
}

// Builds one sentence from parts in a fixed order: who changed what, how COM failed, why this
// server depends on it, how the load failed, and what the probe finds with the original directory
// and PATH. SearchChanged must have accepted the record, or these claims have no ground.
static void DetailSearchChanged(const EncoderRecord &encoder, BuiltText *detail)
{
    const ServerFacts &server = encoder.server;
    const TrialResult &call = encoder.trial.call;
    // changed_states has one bit per state, at the position of its STATE_ constant.
    // PROBE_SEARCH_STATES, which SearchChanged tests, must hold no bits but these two; with
    // another one alone the text would begin at ", created earlier" with nobody named.
    bool directory = call.changed_states & (1u << STATE_DIRECTORY);
    bool path = call.changed_states & (1u << STATE_PATH);
    /* The walk gives this cause only with the culprits kept. */
    const SearchCulprits none = {};
    // When changed_by is null the reference is bound to the local record instead, which lives
    // until the function returns, so the lines below can read the culprits without a test of their
    // own.
    const SearchCulprits &by = encoder.changed_by ? *encoder.changed_by : none;
    if (directory)
        AppendStateCulprit(detail, "the current directory", by.directory);
    if (directory && path)
        AppendAscii(detail, " and ");
    if (path)
        AppendStateCulprit(detail, "PATH", by.path);
    AppendAscii(detail, ", created earlier in the same process: ");
    AppendComFailure(detail, call);
    AppendAscii(detail, ", as in a host that lists encoders after it");
    // Left out for a server registered by a full path. There it was not the server but one of its
    // imports that the loader looked for, and the sentence about the registered path would be
    // untrue.
    if (IsSearchedPath(server.registered))
    {
        AppendAscii(detail, "; the server is registered as ");
        AppendWide(detail, server.registered);
        AppendAscii(detail, ", which the loader looks for by the directory and PATH");
    }
    // SearchChanged lets through just two results of the steps: STEP_LOAD, which has a load error
    // to quote here, and STEP_ALL_SUCCEEDED, which has none and is worded at the end.
    if (call.failed_step == STEP_LOAD)
    {
        AppendAscii(detail, "; loaded step by step in that process, ");
        AppendLoadFailure(detail, server, call);
    }
    AppendAscii(detail, "; with the directory and PATH it started with, the probe finds ");
    AppendWide(detail, server.expanded);
    AppendAscii(detail, " and every DLL it imports");
    if (call.failed_step == STEP_ALL_SUCCEEDED)
        AppendAscii(detail, ", and loaded from there step by step, its class factory makes a filter");
}

// Goes from the loader's error to what the probe itself learned from the file. The error often
// does not say which DLL is meant: error 126 is the same for a server that is absent and for one
// whose import is absent, so the missing import's name is the useful part.
static void DetailServerNotLoadable(const EncoderRecord &encoder, BuiltText *detail)
{
    const ServerFacts &server = encoder.server;
    const TrialResult &call = encoder.trial.call;
    AppendComFailure(detail, call);
    AppendAscii(detail, "; loaded step by step, ");
    AppendLoadFailure(detail, server, call);
    // These two errors mean that the loader had found the DLL and called its DllMain, so the fault
    // lies in the code that ran and not in a missing file.
    if (call.load_error == LOAD_ERROR_DLLMAIN_FAULTED)
        AppendAscii(detail, "; its DllMain raised an exception while the DLL was loaded");
    else if (call.load_error == LOAD_ERROR_DLLMAIN_FAILED)
        AppendAscii(detail, "; its DllMain returned FALSE: the DLL refused to initialise");
    // A file with open_error is passed over by ServerNot32Bit, as its machine is not known, and
    // can end up here once the load has failed too. The probe's own error may then say why, e.g.
    // that access is denied.
    if (server.open_error)
    {
        AppendAscii(detail, "; the file cannot be opened or read: ");
        AppendSystemError(detail, server.open_error);
    }
    // missing_import is set in both cases, so the pair must be tested first. With a function name,
    // the DLL was found but lacks that export; without one, the DLL itself was not found. In the
    // other order a wrong version of a DLL would be reported as an absent one.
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
}

// A missing entry point and a refused class are different failures. At STEP_ENTRY no call was made
// that could give a status, so none is written; at STEP_CLASS_OBJECT the answer of
// DllGetClassObject is.
static void DetailNoClassObject(const EncoderRecord &encoder, BuiltText *detail)
{
    AppendComFailure(detail, encoder.trial.call);
    if (encoder.trial.call.failed_step == STEP_ENTRY)
    {
        AppendAscii(detail, "; loaded step by step, ");
        AppendWide(detail, encoder.server.expanded);
        AppendAscii(detail, " loads, but has no DllGetClassObject: it is not a COM server");
        return;
    }
    AppendAscii(detail, "; asked step by step, DllGetClassObject of ");
    AppendWide(detail, encoder.server.expanded);
    AppendAscii(detail, " fails for this class: ");
    AppendStepStatus(detail, encoder.trial.call);
}

// As the last resort this must fit whatever is left. When the factory failed, its status is added;
// when every step succeeded, the text points out that COM alone failed; with any other result of
// the steps only COM's answer is given.
static void DetailCreationFailed(const EncoderRecord &encoder, BuiltText *detail)
{
    const TrialResult &call = encoder.trial.call;
    AppendComFailure(detail, call);
    if (call.failed_step == STEP_FACTORY)
    {
        AppendAscii(detail, "; the server's own class factory, asked step by step, fails too: ");
        AppendStepStatus(detail, call);
    }
    else if (call.failed_step == STEP_ALL_SUCCEEDED)
        AppendAscii(detail, ", although the server's own class factory, asked step by step, makes a filter");
}

/* ---- When each applies, given that no cause before it does ---- */

/* What the trial itself shows comes first: facts only explain a failure that COM reported. */
static bool Crashed(const ServerFacts &, const CreationTrial &trial)
{
    // The four tests on end.outcome must stay ahead of every test that reads trial.call: a
    // worker's answer is valid only when the task returned, and after a crash or a timeout those
    // fields would be judged without meaning anything.
    return trial.end.outcome == CALL_CRASHED;
}

static bool Exited(const ServerFacts &, const CreationTrial &trial)
{
    return trial.end.outcome == CALL_EXITED;
}

static bool TimedOut(const ServerFacts &, const CreationTrial &trial)
{
    return trial.end.outcome == CALL_TIMED_OUT;
}

static bool BrokeChannel(const ServerFacts &, const CreationTrial &trial)
{
    return trial.end.outcome == CALL_BROKE_CHANNEL;
}

/* When COM created the object, the cause is about that object: it refused IBaseFilter when asked again. */
static bool NotAFilter(const ServerFacts &, const CreationTrial &trial)
{
    // Must come before Created, which accepts the same trial: with created and refused_filter both
    // set, the later row would report a working filter.
    return trial.call.created && trial.call.refused_filter;
}

static bool Created(const ServerFacts &, const CreationTrial &trial)
{
    // Once this row has been passed, the object was not created, so the rows below explain
    // failures only.
    return trial.call.created;
}

/* COM said it made an object but gave no IBaseFilter pointer, or the server's own object refused it.  The
 * server's steps run only for a file that the facts find loadable, so no fact below can apply then. */
static bool NoIBaseFilter(const ServerFacts &, const CreationTrial &trial)
{
    // Any status of zero or more is a success to COM, S_FALSE (1) included. As created is false by
    // now, a success here can only be one that brought no filter.
    return trial.call.status >= 0 || trial.call.failed_step == STEP_INTERFACE;
}

/* COM gave nothing because an earlier filter took it away: that comes before what the facts would say. */
static bool ComUninitialised(const ServerFacts &, const CreationTrial &trial)
{
    // The test of created is already settled when the rows are asked in order. It makes the
    // predicate true to its meaning by itself: a creation that worked has nothing to blame on COM.
    return !trial.call.created && trial.call.began_without_com;
}

// Begins the chain of facts, which follows the way from class key to file: registered at all, in
// the 32-bit view, with a path, of a readable length, to an existing file, of the right machine.
// Each fact has meaning only if the one before it holds, so the order must be kept.
static bool NotRegistered(const ServerFacts &server, const CreationTrial &)
{
    return server.view == VIEW_NONE;
}

static bool Registered64BitOnly(const ServerFacts &server, const CreationTrial &)
{
    return server.view == VIEW_64_BIT;
}

static bool NoServer(const ServerFacts &server, const CreationTrial &)
{
    return !server.has_path;
}

static bool ServerPathTooLong(const ServerFacts &server, const CreationTrial &)
{
    // Comes before the test for the file's existence, because a path that COM does not read fails
    // whether or not the file is there. Calling the file missing would send the user after the
    // wrong thing.
    return server.path_too_long;
}

static bool ServerMissing(const ServerFacts &server, const CreationTrial &)
{
    return !server.exists;
}

/* A file that cannot be read has no machine: the loader's own try says more. */
static bool ServerNot32Bit(const ServerFacts &server, const CreationTrial &)
{
    return server.machine != MACHINE_X86 && !server.open_error;
}

// The errors that can mean the loader's search came up empty. One such as 1114 arises only after a
// DLL was found and its DllMain ran, so a changed search does not explain it.
static bool IsNotFoundError(DWORD error)
{
    return error == LOAD_ERROR_FILE_NOT_FOUND || error == LOAD_ERROR_PATH_NOT_FOUND ||
           error == LOAD_ERROR_MODULE_NOT_FOUND;
}

/*
 * Only where the probe can show the link: an earlier trial of the same
 * process changed the directory or PATH, and the probe's own process, which
 * kept both, finds the server and all it imports, where the child's loader
 * found the server or an import nowhere; or the server is registered by a
 * path that is searched for, and loaded by the file the probe found, it makes
 * a filter.
 */
static bool SearchChanged(const ServerFacts &server, const CreationTrial &trial)
{
    const TrialResult &call = trial.call;
    // Each part rules out a link that could not be shown: nothing relevant was changed, COM did
    // not fail, the probe lacks an import with the original search too, or it could not read the
    // file to check its imports. Such a trial is left to the rows below.
    if (!(call.changed_states & PROBE_SEARCH_STATES) || call.status >= 0 || server.missing_import[0] ||
        server.open_error)
        return false;
    // For a searched path any not-found error fits. For a full path only "module not found" does,
    // as it can mean an import. So "x.ax" with error 2 is accepted, "C:\f\x.ax" with 126 too, but
    // "C:\f\x.ax" with error 3 is not.
    if (call.failed_step == STEP_LOAD)
        return IsSearchedPath(server.registered) ? IsNotFoundError(call.load_error)
                                                  : call.load_error == LOAD_ERROR_MODULE_NOT_FOUND;
    // The steps load the file that the probe found, while COM goes by the registered text. If the
    // steps work and COM fails, a searched path explains the difference; with a full path it does
    // not, and the trial falls through to creation-failed.
    return call.failed_step == STEP_ALL_SUCCEEDED && IsSearchedPath(server.registered);
}

static bool ServerNotLoadable(const ServerFacts &, const CreationTrial &trial)
{
    // SearchChanged stands before this row and has taken the load failures that an earlier filter
    // explains. Swapping the two would leave search-changed without its STEP_LOAD cases and blame
    // the server for them.
    return trial.call.failed_step == STEP_LOAD;
}

static bool NoClassObject(const ServerFacts &, const CreationTrial &trial)
{
    return trial.call.failed_step == STEP_ENTRY || trial.call.failed_step == STEP_CLASS_OBJECT;
}

/* The factory failed, or COM failed where the server's own road did not. */
static bool CreationFailed(const ServerFacts &, const CreationTrial &)
{
    // Accepts everything, so a row placed after it would never be reached. A new cause has to go
    // before it, both in the enum and in the table.
    return true;
}

/* ---- The table ---- */

constexpr CauseRow cause_table[CAUSE_COUNT] = {
    {CAUSE_CRASHED, "crashed", Crashed,
     "Creating the filter raised an exception (its code is given, e.g. 0xC0000005, an access violation), or the "
     "child's answer did not check out. Not with --in-process: there the probe ends with exit code 7, as a host "
     "would crash.",
     "The filter is broken: update or remove it. A host that lists encoders crashes on it too.", DetailCrashed},
    {CAUSE_EXITED, "exited", Exited,
     "Creating the filter ended the process (the filter, or a DLL it loads, called ExitProcess or abort, or "
     "TerminateProcess on its own process; the detail says which); the exit code is given. Not with --in-process.",
     "The filter is broken: update or remove it. A host that lists encoders vanishes on it.", DetailExited},
    {CAUSE_TIMED_OUT, "timed-out", TimedOut,
     "Creating the filter did not return within --timeout seconds; when its thread was still loading a DLL (a "
     "DllMain that does not return), the detail says so. Not with --in-process.",
     "The filter hangs (waiting for a device, a dialog, a lock): update or remove it; try a longer --timeout if it "
     "is only slow.",
     DetailTimedOut},
    {CAUSE_BROKE_CHANNEL, "broke-channel", BrokeChannel,
     "Creating the filter broke the channel through which the probe's child process answers the probe: it closed "
     "or replaced handles it did not open, overwrote or unmapped memory it does not own, or ended the thread that "
     "called it (ExitThread); the detail says which. The components after it are walked in a new child. Not with "
     "--in-process.",
     "The filter is broken: update or remove it. A host that lists encoders loses its own handles, memory or "
     "thread on it, and may hang or crash later.",
     DetailBrokeChannel},
    {CAUSE_NOT_A_FILTER, "not-a-filter", NotAFilter,
     "COM answered S_OK for IBaseFilter and gave an object, but asked for IBaseFilter again, the object refuses it "
     "(the detail gives its answer): the class is not a filter, whatever it claims. Pellorvane.dll lists the format "
     "all the same, since COM said yes, and the recreated list does too.",
     "Hosts that use this filter will fail: fix the component's registration (it names a class that is something "
     "else), or remove the component.",
     DetailNotAFilter},
    {CAUSE_CREATED, "created", Created, "The filter was created with IBaseFilter: the format is listed.", "Nothing.",
     DetailCreated},
    {CAUSE_COM_UNINITIALISED, "com-uninitialised", ComUninitialised,
     "COM was no longer initialised on the calling thread when the creation began: the filter of an earlier "
     "component (the detail names it and its class; its trial's side_effects list has com) uninitialised it in the "
     "same "
     "process, so COM's creation fails with CO_E_NOTINITIALIZED, in Pellorvane.dll's listing as here. The verdict "
     "and the HRESULT are the DLL's; the detail adds what the probe finds of this class otherwise.",
     "Update or remove the named filter: it calls CoUninitialize once too often. The formats after it come back "
     "once it is gone.",
     DetailComUninitialised},
    {CAUSE_NO_IBASEFILTER, "no-ibasefilter", NoIBaseFilter,
     "COM's creation gives no IBaseFilter pointer, or fails where the server's own class factory, asked step by "
     "step, makes an object that refuses IBaseFilter: it is no DirectShow filter. The detail says which did what. "
     "The class identifier belongs to something else.",
     "The component's registration names the wrong class; reinstall or fix the encoder component.",
     DetailNoIBaseFilter},
    {CAUSE_NOT_REGISTERED, "not-registered", NotRegistered,
     "No class key for the class identifier, neither for 32-bit nor for 64-bit programs. The filter is not "
     "installed, or an uninstaller removed it.",
     "Install (or repair) the codec or encoder package that provides the filter.", DetailNotRegistered},
    {CAUSE_REGISTERED_64_BIT_ONLY, "registered-64-bit-only", Registered64BitOnly,
     "The class is registered only in the 64-bit registry view. Pellorvane.dll and its host are 32-bit and cannot "
     "use a 64-bit filter. (Only on 64-bit Windows.)",
     "Install the package's 32-bit (x86) version as well; most packs offer both.", DetailRegistered64BitOnly},
    {CAUSE_NO_SERVER, "no-server", NoServer,
     "The class key exists, but has no InprocServer32 server path. A broken or half-removed registration.",
     "Reinstall the package, or register its DLL again (regsvr32 from SysWOW64 for a 32-bit DLL).", DetailNoServer},
    {CAUSE_SERVER_PATH_TOO_LONG, "server-path-too-long", ServerPathTooLong,
     "The server path (as COM reads it, expanded) has 260 characters or more; COM does not read it, and creation "
     "fails with REGDB_E_CLASSNOTREG.",
     "Install the filter in a shorter path and register it again.", DetailServerPathTooLong},
    {CAUSE_SERVER_MISSING, "server-missing", ServerMissing,
     "The registered server file does not exist (after expanding %...% and searching a bare name as the loader "
     "does). Typically the DLL was deleted and the registration left behind. The detail gives the path.",
     "Reinstall the package that owns the file, or remove the stale registration.", DetailServerMissing},
    {CAUSE_SERVER_NOT_32_BIT, "server-not-32-bit", ServerNot32Bit,
     "The server file is not a 32-bit x86 DLL: the detail and \"machine\" say x64, arm64, arm or not a PE file at "
     "all. A 64-bit DLL registered where 32-bit programs look.",
     "Install the 32-bit version of the filter and register it with the 32-bit regsvr32.", DetailServerNot32Bit},
    {CAUSE_SEARCH_CHANGED, "search-changed", SearchChanged,
     "The server, or a DLL it imports, was not found by the loader: the filter of an earlier component changed "
     "the current directory or PATH in the same process (the detail names it and its class, and which it "
     "changed; its trial's side_effects list has directory or path), and with the directory and PATH the probe "
     "started with, the server and every DLL it imports are found. Said only when the server is registered by a "
     "relative path or a bare name, or the loader found an import nowhere. The verdict and the HRESULT are the "
     "DLL's, as in a host that lists encoders after that filter.",
     "Update or remove the named filter: it changes the process's directory or PATH. Registering this server "
     "by its full path makes it independent of both.",
     DetailSearchChanged},
    {CAUSE_SERVER_NOT_LOADABLE, "server-not-loadable", ServerNotLoadable,
     "An x86 DLL that LoadLibrary refuses. The detail gives the Windows error and its message; when a DLL it "
     "imports is found nowhere, that DLL's name; when an imported function is missing, the function and its DLL; "
     "when the file cannot be opened or read, why; and for errors 998 and 1114 that the DLL's own DllMain faulted "
     "or returned FALSE.",
     "Install what it needs (often a C runtime redistributable, or a DLL of the same package); the named DLL says "
     "which. A DllMain that faults or fails is the filter's own fault: update or remove it.",
     DetailServerNotLoadable},
    {CAUSE_NO_CLASS_OBJECT, "no-class-object", NoClassObject,
     "The DLL loads but has no DllGetClassObject (it is no COM server), or DllGetClassObject fails for this class "
     "(its HRESULT is given): the registration points at the wrong DLL, or the DLL is a different version.",
     "Reinstall the package; check that the registered path is the package's own DLL.", DetailNoClassObject},
    {CAUSE_CREATION_FAILED, "creation-failed", CreationFailed,
     "The class factory fails to make the object (its HRESULT is given), e.g. a missing licence, configuration or "
     "resource.",
     "See the filter's own documentation; reinstall it.", DetailCreationFailed},
};

/* Row i is cause i, and the last row applies always, so DecideCause always finds one. */
static constexpr bool RowsInEnumOrder()
{
    // Checked while compiling, since CauseCode and BuildCauseDetail index the table by the cause
    // itself. Two swapped rows would otherwise give a record the code and wording of another
    // cause.
    for (int i = 0; i < CAUSE_COUNT; ++i)
        if (cause_table[i].cause != i)
            return false;
    // Also catches a row left out at the end: the array keeps its declared size and the last
    // element is filled with zeros, so its test is null and not CreationFailed.
    return cause_table[CAUSE_COUNT - 1].applies == CreationFailed;
}
static_assert(sizeof cause_table / sizeof cause_table[0] == CAUSE_COUNT, "one row per cause");
static_assert(RowsInEnumOrder(), "the table's rows are in the order of enum Cause, creation-failed last");

/* What the facts and the server's own road say of a class whose creation had no COM to go by. */
static void AppendCauseAfterCom(const EncoderRecord &encoder, BuiltText *detail)
{
    /* COM tried no load without COM, so a changed search is not what it met. */
    for (int i = CAUSE_COM_UNINITIALISED + 1; i < CAUSE_CREATION_FAILED; ++i)
        if (i != CAUSE_SEARCH_CHANGED && cause_table[i].applies(encoder.server, encoder.trial))
        {
            // Writes the first later row that applies, with its code and its own detail, e.g. ";
            // besides, not-registered: no class ... is registered", and stops there. The loop
            // starts after com-uninitialised, so that row's detail function cannot be called again
            // from here and recurse.
            AppendAscii(detail, "; besides, ");
            AppendAscii(detail, cause_table[i].code);
            AppendAscii(detail, ": ");
            cause_table[i].detail(encoder, detail);
            return;
        }
    // Reached when no row in the loop applied. Creation-failed is kept out of the loop because it
    // would accept everything; its two informative cases are worded here. For any other result of
    // the steps nothing is added, and the sentence ends with COM's failure.
    if (encoder.trial.call.failed_step == STEP_ALL_SUCCEEDED)
        AppendAscii(detail, "; the server's own class factory makes a filter");
    else if (encoder.trial.call.failed_step == STEP_FACTORY)
    {
        AppendAscii(detail, "; besides, the class factory fails: ");
        AppendStepStatus(detail, encoder.trial.call);
    }
}

// The order of the rows is the priority. A class registered only for 64-bit programs, with a
// negative status and no step reached, is refused by the rows from crashed to not-registered and
// stops at registered-64-bit-only; creation-failed would accept it too, but is never asked.
Cause DecideCause(const ServerFacts &server, const CreationTrial &trial)
{
    for (const CauseRow &row : cause_table)
        if (row.applies(server, trial))
            return row.cause;
    // Not reached while the last row accepts everything; it gives the function a value on every
    // path and agrees with that row.
    return CAUSE_CREATION_FAILED;
}

// The cause is used as an index without a check, so it must be below CAUSE_COUNT. The result
// points to a string literal: it stays valid, and the caller must not free it.
const char *CauseCode(Cause cause)
{
    return cause_table[cause].code;
}

// Replaces whatever the text held, as the detail functions only append. encoder.cause must be what
// DecideCause gave for the same server facts and trial; with another cause the chosen function
// would read fields that do not belong to this failure.
void BuildCauseDetail(const EncoderRecord &encoder, BuiltText *detail)
{
    ClearText(detail);
    cause_table[encoder.cause].detail(encoder, detail);
}

/* ---- Crashes that need company ---- */

const char *CompanySearchCode(CompanySearch search)
{
    switch (search)
    {
    case COMPANY_FOUND:
        return "culprit-found";
    case COMPANY_ALONE:
        return "culprit-alone";
    case COMPANY_NOT_FOUND:
        return "no-culprit";
    case COMPANY_NOT_SOUGHT:
        break;
    }
    // A search that was not made has no code, so a caller must be ready for NULL before it prints
    // the result.
    return NULL;
}

// Words what the culprit did in the repeated run, which need not be a crash like the first one.
// The leading space is part of each string because the words follow directly after an identifier.
static const char *FailsVerb(CallOutcome outcome)
{
    switch (outcome)
    {
    case CALL_TIMED_OUT:
        return " hangs";
    case CALL_EXITED:
        return " ends the process";
    case CALL_BROKE_CHANNEL:
        return " breaks the child's channel";
    case CALL_CRASHED:
    case CALL_RETURNED:
        break;
    }
    return " crashes";
}

/* "{A} was created", "{A} and {B} were created", "{A}, {B} and 3 more were created". */
static void AppendCompany(BuiltText *words, const ProbeReport &report, const CompanyRecord &record)
{
    // The list is cut at PROBE_COMPANY_LISTED and the rest only counted. Were that limit 2, five
    // creations would give listed 2 and more 3; the smaller number is taken first, so the
    // subtraction cannot wrap below zero.
    const UINT32 most = PROBE_COMPANY_LISTED;
    UINT32 listed = record.company_count < most ? record.company_count : most;
    UINT32 more = record.company_count - listed;
    for (UINT32 i = 0; i < listed; ++i)
    {
        // The last listed name gets " and " only if nothing is left over. When more is not zero,
        // the "and" belongs to the count that follows, and the names are parted by commas alone.
        if (i)
            AppendAscii(words, i + 1 == listed && !more ? " and " : ", ");
        // The company holds positions in encoder_records, not identifiers, so the records must
        // still be in the order they had when the search was made.
        AppendGuid(words, report.encoder_records[record.company[i]].reading.identifier);
    }
    if (more)
    {
        AppendAscii(words, " and ");
        AppendDecimal(words, more);
        AppendAscii(words, " more");
    }
    // Goes by the whole count, not by the number listed: one name followed by "and 3 more" still
    // needs the plural.
    AppendAscii(words, record.company_count == 1 ? " was created" : " were created");
}

// Leaves the text empty when no search was made. The culprit is looked up only after the two
// results without one have returned, since record.culprit is an index and names an encoder only if
// one was found.
void BuildCompanyWords(const ProbeReport &report, BuiltText *words)
{
    ClearText(words);
    const CompanyRecord &record = report.company;
    if (record.search == COMPANY_NOT_SOUGHT)
        return;
    if (record.search == COMPANY_NOT_FOUND)
    {
        // Tells two searches apart: with replayed set, the creations were repeated in the
        // listing's order in one child; without it, the earlier creations were made in a fresh
        // child and the crash did not come back.
        AppendAscii(words, record.replayed ? "repeating the creations in the listing's order in one child process "
                                             "found no culprit"
                                           : "the crash did not repeat after the earlier creations in a fresh child "
                                             "process: no culprit found");
        return;
    }
    AppendGuid(words, report.encoder_records[record.culprit].reading.identifier);
    AppendAscii(words, FailsVerb(record.outcome));
    // A culprit that fails alone needs no company, so the sentence ends here, before the list of
    // earlier creations is read.
    if (record.search == COMPANY_ALONE)
    {
        AppendAscii(words, " when it is created again, alone in a fresh child process");
        return;
    }
    AppendAscii(words, " only after ");
    AppendCompany(words, report, record);
    AppendAscii(words, " in the same process");
    // Without narrowed, the list may still hold creations that the failure does not need. The
    // added words keep a reader from taking every named filter for a necessary part of it.
    if (!record.narrowed)
        AppendAscii(words, " (the search reached its bound before it could leave out any more of them)");
}
