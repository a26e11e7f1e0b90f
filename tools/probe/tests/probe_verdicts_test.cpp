// The records' verdicts, decided once and tested without any output: which
// listing failed, which exit code, whether a category agrees, whether a
// filter was created and which time counts; the cause table's order; and the
// probe documentation's cause table against the code's.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "records/probe_causes.h"
#include "probe_golden_report.h"
#include "records/probe_records.h"

namespace
{

using golden::Copy;

// Builds a listing that ended well with the given list. It is marked as the encoders' listing, so
// a test that needs the playback listing must change the kind afterwards, as Walked does.
ListingRecord Returned(const std::u16string &list)
{
    // Starting from zero matters: the outcome, result, fault and failed flag are never set below,
    // and the tests rely on their zero values meaning a call that returned without a fault.
    ListingRecord listing = {};
    listing.kind = PROBE_LISTING_ENCODER;
    listing.call.has_list = true;
    Copy(list, listing.call.list);
    listing.call.length = static_cast<UINT32>(list.size());
    return listing;
}

// Each row changes one field of a listing that is otherwise good, so a failing verdict can come
// from that field alone. The fault rows leave the result at zero, which shows that a broken
// contract is enough without a failing result. A list of length 0 is still a list, not a failure.
TEST(Verdicts, AListingFailsWhenItFailsBreaksTheContractOrDoesNotReturn)
{
    struct Case
    {
        const char *what;
        // A plain function pointer, so the lambdas in the table cannot capture anything and must
        // do all their work through the reference.
        void (*change)(ListingRecord &);
        bool failed;
    };
    const Case cases[] = {
        {"returned a list", [](ListingRecord &) {}, false},
        {"returned an empty list", [](ListingRecord &l) { l.call.length = 0; }, false},
        {"a result", [](ListingRecord &l) { l.call.result = -1; }, true},
        {"wrote on failure", [](ListingRecord &l) { l.call.fault = LISTING_FAULT_WROTE_ON_FAILURE; }, true},
        {"no list", [](ListingRecord &l) { l.call.fault = LISTING_FAULT_NO_LIST; }, true},
        {"unterminated", [](ListingRecord &l) { l.call.fault = LISTING_FAULT_UNTERMINATED; }, true},
        {"crashed", [](ListingRecord &l) { l.end.outcome = CALL_CRASHED; }, true},
        {"exited", [](ListingRecord &l) { l.end.outcome = CALL_EXITED; }, true},
        {"timed out", [](ListingRecord &l) { l.end.outcome = CALL_TIMED_OUT; }, true},
    };
    for (const Case &c : cases)
    {
        // Built anew for each case, so that no change carries over into the next one.
        ListingRecord listing = Returned(u"mp3,wav");
        c.change(listing);
        EXPECT_EQ(ListingFailed(listing), c.failed) << c.what;
    }
}

TEST(Verdicts, AQueryIsAnsweredFromItsListing)
{
    // Splitting at the commas gives "mp3", " wav", an empty entry and "flac". The second keeps its
    // leading space, so "wav" does not match it, and the empty entry does not stop the search
    // before "flac".
    ListingRecord listing = Returned(u"mp3, wav,,flac");
    EXPECT_EQ(QueryExitCode(listing, u"flac"), PROBE_EXIT_OK);
    EXPECT_EQ(QueryExitCode(listing, u"wav"), PROBE_EXIT_NOT_LISTED) << "names are whole entries, spaces included";
    EXPECT_EQ(QueryExitCode(listing, u"FLAC"), PROBE_EXIT_NOT_LISTED);
    // The list itself still holds "flac", so the flag alone has to turn the answer into a failure.
    listing.failed = true;
    EXPECT_EQ(QueryExitCode(listing, u"flac"), PROBE_EXIT_LISTING_FAILED) << "a failed listing answers nothing";
    listing = Returned(u"");
    // The new listing has its failed flag clear again. A missing list must still be reported as a
    // failed listing, not as a name that was not listed.
    listing.call.has_list = false;
    EXPECT_EQ(QueryExitCode(listing, u"flac"), PROBE_EXIT_LISTING_FAILED);
}

// One report is changed step by step, so each expectation depends on the state left by the lines
// before it and the order of the steps matters.
TEST(Verdicts, TheExitCodeOfARun)
{
    ProbeReport report = {};
    EXPECT_EQ(ReportExitCode(report), PROBE_EXIT_OK);
    // Comparable with agrees still false is a disagreement, but it reaches the exit code only once
    // explained is set.
    report.decoders.comparable = true;
    EXPECT_EQ(ReportExitCode(report), PROBE_EXIT_OK) << "without --explain nothing disagrees";
    report.explained = true;
    EXPECT_EQ(ReportExitCode(report), PROBE_EXIT_DISAGREES);
    report.decoders.agrees = true;
    report.encoders.comparable = true;
    EXPECT_EQ(ReportExitCode(report), PROBE_EXIT_DISAGREES) << "the encoders' explanation disagrees";
    report.encoders.agrees = true;
    EXPECT_EQ(ReportExitCode(report), PROBE_EXIT_OK);
    report.encoders.agrees = false;
    // Now a disagreement and a failed listing hold together, which is what tests their precedence.
    report.encoder.failed = true;
    EXPECT_EQ(ReportExitCode(report), PROBE_EXIT_LISTING_FAILED) << "a failed listing comes first";
    // Cleared so that the playback listing is the only failed one. The encoders still disagree, so
    // precedence is tested for this listing too.
    report.encoder.failed = false;
    report.playback.failed = true;
    EXPECT_EQ(ReportExitCode(report), PROBE_EXIT_LISTING_FAILED);
}

// A walked category of two components, each call returned, recreating "mp3,wav" as the listing gave it.
struct Walked
{
    // The report points into the two vectors below. Resizing a vector could leave its pointer
    // dangling, and a copy of this struct would still point at the original's records, so each
    // case constructs its own.
    ProbeReport report = {};
    std::vector<DecoderRecord> decoders = std::vector<DecoderRecord>(2);
    std::vector<EncoderRecord> encoders = std::vector<EncoderRecord>(2);

    Walked()
    {
        report.playback = Returned(u"mp3,wav");
        report.playback.kind = PROBE_LISTING_PLAYBACK;
        report.encoder = Returned(u"mp3,wav");
        report.explained = true;
        for (CategoryRecord *category : {&report.decoders, &report.encoders})
        {
            // As many walked as enumerated; a lower walked count means the walk stopped early and
            // the category cannot be compared.
            category->count = 2;
            category->walked = 2;
            Copy(u"mp3,wav", category->recreated);
        }
        report.decoders.kind = PROBE_LISTING_PLAYBACK;
        report.encoders.kind = PROBE_LISTING_ENCODER;
        // Only the first encoder is tried. The second stays untried so that a test can show its
        // trial being ignored.
        encoders[0].tried = true;
        report.decoder_records = decoders.data();
        report.encoder_records = encoders.data();
    }
};

// Comparable and agreeing are separate answers: different lists are comparable but disagree, while
// a call that did not return makes the category not comparable, and then agrees must be false as
// well.
TEST(Verdicts, ACategoryAgreesOnlyWhenEveryCallReturnedAndTheListsAreTheSame)
{
    struct Case
    {
        const char *what;
        void (*change)(Walked &);
        bool comparable;
        bool agrees;
    };
    // The longer list would pass a comparison that stopped at the end of the shorter one. The
    // failed enumeration uses the result 1, which a check for negative results alone would let
    // through.
    const Case cases[] = {
        {"the same list", [](Walked &) {}, true, true},
        {"another list", [](Walked &w) { Copy(u"mp3", w.report.decoders.recreated); }, true, false},
        {"a longer list with the same start", [](Walked &w) { Copy(u"mp3,wav,x", w.report.decoders.recreated); },
         true, false},
        {"a reading that crashed", [](Walked &w) { w.decoders[1].end.outcome = CALL_CRASHED; }, false, false},
        {"fewer walked than enumerated", [](Walked &w) { w.report.decoders.walked = 1; }, false, false},
        {"an enumeration that failed", [](Walked &w) { w.report.decoders.enumeration_result = 1; }, false, false},
        {"an enumeration that timed out", [](Walked &w) { w.report.decoders.end.outcome = CALL_TIMED_OUT; }, false,
         false},
        {"a listing that crashed", [](Walked &w) { w.report.playback.end.outcome = CALL_CRASHED; }, false, false},
        {"a listing without a list", [](Walked &w) { w.report.playback.call.has_list = false; }, false, false},
        {"a listing that broke its contract", [](Walked &w) {
             // The list is still present and equal to the recreated one, so only the fault can
             // make the category not comparable.
             w.report.playback.call.fault = LISTING_FAULT_UNTERMINATED;
         }, false, false},
    };
    for (const Case &c : cases)
    {
        Walked walked;
        c.change(walked);
        // Walked never sets the listings' failed flags, so the decision has to come from the
        // recorded calls and their ends.
        DecideAgreement(&walked.report, PROBE_LISTING_PLAYBACK);
        EXPECT_EQ(walked.report.decoders.comparable, c.comparable) << c.what;
        EXPECT_EQ(walked.report.decoders.agrees, c.agrees) << c.what;
        // The encoders are filled in just as completely as the decoders, so they would come out
        // comparable if this call had decided them too.
        EXPECT_FALSE(walked.report.encoders.comparable) << c.what << ": only the category asked for is decided";
    }
}

// An encoder has two ends, one for reading it and one for its trial. The reading counts even for
// an untried component, but the trial counts only when tried is set.
TEST(Verdicts, AnEncoderCountsAgainstAgreementOnlyForTheCallsItMade)
{
    struct Case
    {
        const char *what;
        void (*change)(Walked &);
        bool comparable;
    };
    const Case cases[] = {
        {"both returned", [](Walked &) {}, true},
        {"a trial that timed out", [](Walked &w) { w.encoders[0].trial.end.outcome = CALL_TIMED_OUT; }, false},
        {"an untried component's trial is no call", [](Walked &w) {
             w.encoders[1].trial.end.outcome = CALL_CRASHED;
         }, true},
        {"a reading that exited", [](Walked &w) { w.encoders[1].read_end.outcome = CALL_EXITED; }, false},
        {"the encoder listing timed out", [](Walked &w) { w.report.encoder.end.outcome = CALL_TIMED_OUT; }, false},
    };
    for (const Case &c : cases)
    {
        Walked walked;
        c.change(walked);
        DecideAgreement(&walked.report, PROBE_LISTING_ENCODER);
        EXPECT_EQ(walked.report.encoders.comparable, c.comparable) << c.what;
        // No case touches the lists, so they stay equal and agreement follows comparability
        // exactly.
        EXPECT_EQ(walked.report.encoders.agrees, c.comparable) << c.what;
    }
}

TEST(Verdicts, ACreationIsBelievedOnlyFromATrialThatReturned)
{
    CreationTrial trial = {};
    trial.call.created = true;
    // The two times differ so that the result shows which one was used: 1.5 from the call itself,
    // 9 from its end.
    trial.call.milliseconds = 1.5;
    trial.end.milliseconds = 9;
    EXPECT_TRUE(TrialCreated(trial));
    EXPECT_EQ(TrialMilliseconds(trial), 1.5) << "the call's own time";
    // The call's created flag stays true throughout. A record left by a child that did not return
    // normally must not be believed.
    for (CallOutcome outcome : {CALL_CRASHED, CALL_EXITED, CALL_TIMED_OUT, CALL_BROKE_CHANNEL})
    {
        trial.end.outcome = outcome;
        EXPECT_FALSE(TrialCreated(trial)) << outcome;
        EXPECT_EQ(TrialMilliseconds(trial), 9) << "the child's time, as the parent saw it";
    }
    trial.end.outcome = CALL_RETURNED;
    trial.call.created = false;
    EXPECT_FALSE(TrialCreated(trial));
}

// ---- The cause table ----

// Each cause's condition alone, on an existing x86 server whose creation COM refused.
void MakeCause(Cause cause, EncoderRecord &e)
{
    // Only the fields a cause needs are changed, so conditions can be laid over one another by
    // calling this twice on one record.
    switch (cause)
    {
    case CAUSE_CRASHED:
        e.trial.end.outcome = CALL_CRASHED;
        break;
    case CAUSE_EXITED:
        e.trial.end.outcome = CALL_EXITED;
        break;
    case CAUSE_TIMED_OUT:
        e.trial.end.outcome = CALL_TIMED_OUT;
        break;
    case CAUSE_BROKE_CHANNEL:
        e.trial.end.outcome = CALL_BROKE_CHANNEL;
        break;
    case CAUSE_NOT_A_FILTER:
        // This is also the whole condition of CAUSE_CREATED, so a refused filter is told apart
        // only because its cause is decided earlier.
        e.trial.call.created = true;
        e.trial.call.refused_filter = true;
        break;
    case CAUSE_CREATED:
        e.trial.call.created = true;
        break;
    case CAUSE_COM_UNINITIALISED:
        e.trial.call.began_without_com = true;
        break;
    case CAUSE_NO_IBASEFILTER:
        e.trial.call.status = 0;
        break;
    case CAUSE_NOT_REGISTERED:
        e.server.view = VIEW_NONE;
        break;
    case CAUSE_REGISTERED_64_BIT_ONLY:
        e.server.view = VIEW_64_BIT;
        break;
    case CAUSE_NO_SERVER:
        e.server.has_path = false;
        break;
    case CAUSE_SERVER_PATH_TOO_LONG:
        e.server.path_too_long = true;
        break;
    case CAUSE_SERVER_MISSING:
        e.server.exists = false;
        break;
    case CAUSE_SERVER_NOT_32_BIT:
        e.server.machine = MACHINE_X64;
        break;
    case CAUSE_SEARCH_CHANGED:
        // The changed states are a bit mask, indexed by the state's number. This cause needs all
        // three fields, and its failed step also satisfies CAUSE_SERVER_NOT_LOADABLE, which
        // therefore has to come later.
        e.trial.call.changed_states = 1u << STATE_DIRECTORY;
        e.trial.call.failed_step = STEP_LOAD;
        e.trial.call.load_error = LOAD_ERROR_MODULE_NOT_FOUND;
        break;
    case CAUSE_SERVER_NOT_LOADABLE:
        e.trial.call.failed_step = STEP_LOAD;
        break;
    case CAUSE_NO_CLASS_OBJECT:
        e.trial.call.failed_step = STEP_ENTRY;
        break;
    // Nothing to change: a creation that was refused for no more specific reason is already this
    // cause.
    case CAUSE_CREATION_FAILED:
    case CAUSE_COUNT:
        break;
    }
}

// The documented precedence, written out here, not read from the table.
const Cause precedence[] = {
    CAUSE_CRASHED,        CAUSE_EXITED,         CAUSE_TIMED_OUT,       CAUSE_BROKE_CHANNEL, CAUSE_NOT_A_FILTER,
    CAUSE_CREATED,        CAUSE_COM_UNINITIALISED, CAUSE_NO_IBASEFILTER, CAUSE_NOT_REGISTERED,
    CAUSE_REGISTERED_64_BIT_ONLY, CAUSE_NO_SERVER,
    CAUSE_SERVER_PATH_TOO_LONG, CAUSE_SERVER_MISSING, CAUSE_SERVER_NOT_32_BIT, CAUSE_SEARCH_CHANGED,
    CAUSE_SERVER_NOT_LOADABLE, CAUSE_NO_CLASS_OBJECT, CAUSE_CREATION_FAILED,
};
// The loops below index the array up to CAUSE_COUNT, so a new cause that is not placed here stops
// the build instead of reading past the end.
static_assert(sizeof precedence / sizeof precedence[0] == CAUSE_COUNT, "every cause has its place");

// Causes are compared by their code text, so a failure prints readable names instead of enum
// numbers.
TEST(CauseTable, EachCauseAloneIsItself)
{
    for (Cause cause : precedence)
    {
        EncoderRecord encoder = golden::Refused(0x1);
        MakeCause(cause, encoder);
        EXPECT_STREQ(CauseCode(DecideCause(encoder.server, encoder.trial)), CauseCode(cause));
    }
}

// Of any two causes whose conditions hold at once, the earlier one wins.
TEST(CauseTable, OfTwoThatApplyTheEarlierWins)
{
    // Each unordered pair is taken once, with i the earlier cause: 18 causes give 153 pairs before
    // any are skipped.
    for (size_t i = 0; i < CAUSE_COUNT; ++i)
        for (size_t j = i + 1; j < CAUSE_COUNT; ++j)
        {
            EncoderRecord encoder = golden::Refused(0x1);
            // The later cause is applied first so that the earlier one wins any shared field. With
            // CAUSE_CRASHED and CAUSE_EXITED, for example, the outcome ends as crashed, the later
            // condition no longer holds and the pair is skipped.
            MakeCause(precedence[j], encoder);
            MakeCause(precedence[i], encoder);
            // Two conditions on one field (the view, the failed step) cannot hold at once.
            if (!cause_table[precedence[j]].applies(encoder.server, encoder.trial))
                continue;
            EXPECT_STREQ(CauseCode(DecideCause(encoder.server, encoder.trial)), CauseCode(precedence[i]))
                << "with " << CauseCode(precedence[j]) << " as well";
        }
}

// Two steps can share a cause, and steps without a cause of their own fall through to
// CAUSE_CREATION_FAILED. Only the failed step is changed, so it alone has to lead to the cause.
TEST(CauseTable, TheStepsOfTheServerNameTheirCause)
{
    const struct
    {
        ServerStep step;
        Cause cause;
    } cases[] = {
        {STEP_LOAD, CAUSE_SERVER_NOT_LOADABLE},  {STEP_ENTRY, CAUSE_NO_CLASS_OBJECT},
        {STEP_CLASS_OBJECT, CAUSE_NO_CLASS_OBJECT}, {STEP_FACTORY, CAUSE_CREATION_FAILED},
        {STEP_INTERFACE, CAUSE_NO_IBASEFILTER},  {STEP_ALL_SUCCEEDED, CAUSE_CREATION_FAILED},
        {STEP_NOT_TRIED, CAUSE_CREATION_FAILED},
    };
    for (const auto &c : cases)
    {
        EncoderRecord encoder = golden::Refused(0x1);
        encoder.trial.call.failed_step = c.step;
        EXPECT_STREQ(CauseCode(DecideCause(encoder.server, encoder.trial)), CauseCode(c.cause)) << c.step;
    }
}

// ---- The documentation's table ----

struct DocumentedCause
{
    std::string code, meaning, remedy;
};

// Drops the backticks that the page puts around code, because the texts in the code's table are
// compared without them.
std::string WithoutMarkup(std::string cell)
{
    std::string plain;
    for (char c : cell)
        if (c != '`')
            plain += c;
    return plain;
}

// The rows of the table headed "| Cause | What it means | What to do |", in their order.
std::vector<DocumentedCause> DocumentedCauses(const std::string &path)
{
    std::ifstream file(path);
    std::vector<DocumentedCause> rows;
    std::string line;
    // The heading must match exactly. If the file cannot be opened or has no such line, the loop
    // runs to the end and the result is empty.
    while (std::getline(file, line) && line != "| Cause | What it means | What to do |")
    {
    }
    std::getline(file, line); // |---|---|---|
    // Tests for a line that starts with "| ", so the first line that does not, such as a blank
    // one, ends the table.
    while (std::getline(file, line) && line.rfind("| ", 0) == 0)
    {
        std::vector<std::string> cells;
        size_t at = 2;
        // Cells lie between " | " separators. In "| a | b | c |" the search finds bars at 3 and 7,
        // giving "a" and "b", and leaves at on 10, where the last cell begins.
        for (size_t bar; (bar = line.find(" | ", at)) != std::string::npos; at = bar + 3)
            cells.push_back(line.substr(at, bar - at));
        // The last cell ends in " |" with no space after it, so the loop does not take it. The
        // size check comes first because the length below is unsigned and would wrap on a line
        // that is too short.
        if (line.size() >= at + 2 && line.compare(line.size() - 2, 2, " |") == 0)
            cells.push_back(line.substr(at, line.size() - 2 - at));
        // A malformed row is kept as a row that cannot match, so the count stays right and the
        // comparison prints the offending line.
        if (cells.size() == 3)
            rows.push_back({WithoutMarkup(cells[0]), WithoutMarkup(cells[1]), WithoutMarkup(cells[2])});
        else
            rows.push_back({"a row of " + std::to_string(cells.size()) + " cells: " + line, "", ""});
    }
    return rows;
}

std::string ProbeDocumentation()
{
    std::string probe_page = std::string(PELLORVANE_SOURCE_DIR) + "/docs/probe.md";
    // Uses the probe's own page if it can be opened, otherwise the readme.
    return std::ifstream(probe_page) ? probe_page : std::string(PELLORVANE_SOURCE_DIR) + "/README.md";
}

TEST(CauseTable, TheDocumentationSaysWhatTheTableSaysInItsOrder)
{
    std::string path = ProbeDocumentation();
    std::vector<DocumentedCause> documented = DocumentedCauses(path);
    // An assertion, not an expectation: it ends the test before extra rows could index past the
    // cause table, and it also catches a table that was not found.
    ASSERT_EQ(documented.size(), size_t(CAUSE_COUNT)) << "rows of the cause table in " << path;
    for (size_t i = 0; i < documented.size(); ++i)
    {
        // Rows are paired by position, so a documented row in the wrong place fails even when its
        // text is right.
        const CauseRow &row = cause_table[i];
        EXPECT_EQ(documented[i].code, row.code) << "row " << i + 1 << " of " << path;
        EXPECT_EQ(documented[i].meaning, row.meaning) << row.code;
        EXPECT_EQ(documented[i].remedy, row.remedy) << row.code;
    }
}

} // namespace
