#include "walk/probe_walk.h"

#include "encoder_classes.h"
#include "records/probe_causes.h"
#include "machine/probe_machine.h"
#include "text/probe_text.h"

/* Each task's answer and call end are the caller's scratch, on its stack: nothing lasts between calls. */

void WalkListing(Worker *worker, ProbeListingKind kind, ListingRecord *listing)
{
    listing->kind = kind;
    WorkerRequest request = {};
    request.task = TASK_LISTING;
    request.listing = kind;
    WorkerAnswer answer;
    RunTask(worker, request, &answer, &listing->end);
    listing->call = ListingResult();
    listing->effects = NULL;
    if (listing->end.outcome == CALL_RETURNED)
        listing->call = answer.listing;
    /* Most listings change nothing: only those that did hold a record of it. */
    if (listing->end.outcome == CALL_RETURNED && answer.effects.count)
    {
        listing->effects = static_cast<TrialEffects *>(HeapAlloc(GetProcessHeap(), 0, sizeof(TrialEffects)));
        if (listing->effects)
            *listing->effects = answer.effects;
    }
    else
        listing->call.milliseconds = listing->end.milliseconds;
    listing->failed = ListingFailed(*listing);
}

/* Enumerates the category (again, in a new child); false when that did not give the same components. */
static bool Enumerate(Worker *worker, ProbeListingKind kind, CategoryRecord *category, bool first)
{
    WorkerRequest request = {};
    request.task = TASK_ENUMERATE;
    request.listing = kind;
    WorkerAnswer answer;
    CallEnd end;
    RunTask(worker, request, &answer, first ? &category->end : &end);
    const CallEnd &ended = first ? category->end : end;
    if (ended.outcome != CALL_RETURNED)
        return false;
    if (first)
    {
        category->enumeration_result = answer.enumeration.result;
        category->count = answer.enumeration.count;
        category->fill = answer.enumeration.fill;
        return answer.enumeration.result == 0;
    }
    return answer.enumeration.result == category->enumeration_result && answer.enumeration.count == category->count;
}

/* A child that replaced the one that ended knows no enumeration yet. */
static bool NeedsEnumeration(const Worker &worker, UINT32 enumerated_in)
{
    return worker.isolated && (!worker.child || worker.generation != enumerated_in);
}

static void ReadDecoder(Worker *worker, UINT32 index, DecoderRecord *decoder)
{
    WorkerRequest request = {};
    request.task = TASK_COMPONENT;
    request.index = index;
    WorkerAnswer answer;
    RunTask(worker, request, &answer, &decoder->end);
    decoder->reading = ComponentReading();
    bool returned = decoder->end.outcome == CALL_RETURNED;
    decoder->identified = returned || answer.identified;
    if (returned)
        decoder->reading = answer.component;
    else if (answer.identified)
        decoder->reading.identifier = answer.component.identifier;
}

/* The server's own steps, when COM gave no filter and the facts name a file the loader may take. */
static void RepeatServerSteps(Worker *worker, EncoderRecord *encoder)
{
    LPCWSTR server_file = LoadableServerFile(encoder->server);
    if (!server_file)
        return;
    WorkerRequest request = {};
    request.task = TASK_STEPS;
    request.clsid = encoder->trial.clsid;
    request.has_server_file = true;
    CopyText(server_file, request.server_file, PROBE_PATH_CHARS);
    WorkerAnswer answer;
    CallEnd end;
    RunTask(worker, request, &answer, &end);
    TrialResult &call = encoder->trial.call;
    if (end.outcome != CALL_RETURNED)
    {
        /* The server's own road took the child down: that is how creating it ends. */
        encoder->trial.end = end;
        return;
    }
    call.failed_step = answer.trial.failed_step;
    call.load_error = answer.trial.load_error;
    CopyText(answer.trial.load_message, call.load_message, PROBE_MESSAGE_CHARS);
    call.step_status = answer.trial.step_status;
    call.step_null_pointer = answer.trial.step_null_pointer;
}

/* An encoder's reading and its creation trial, in one task. */
static void RunEncoderTask(Worker *worker, UINT32 index, WorkerAnswer *answer, CallEnd *end)
{
    WorkerRequest request = {};
    request.task = TASK_ENCODER;
    request.index = index;
    RunTask(worker, request, answer, end);
}

/*
 * One encoder: its "Media Format" read and its filter created as the library
 * does, in one call; then the facts that explain the outcome and, when COM
 * gave no filter, the server's own steps.
 */
static void ExamineEncoder(Worker *worker, ServerFileCache *cache, UINT32 index, EncoderRecord *encoder,
                           double *facts_milliseconds)
{
    WorkerAnswer answer;
    CallEnd end;
    RunEncoderTask(worker, index, &answer, &end);
    bool read = end.outcome == CALL_RETURNED || answer.component_read;
    encoder->reading = read ? answer.component : ComponentReading();
    encoder->identified = read || answer.identified;
    if (!read && answer.identified)
        encoder->reading.identifier = answer.component.identifier;
    if (!read)
    {
        encoder->read_end = end;
        return;
    }
    SetReturnedHere(&encoder->read_end);
    encoder->tried = encoder->reading.media_format.is_text;
    if (!encoder->tried)
    {
        /* Nothing was created: what the call printed belongs to the reading. */
        encoder->read_end = end;
        return;
    }
    const EncoderClass *row = FindEncoderClass(encoder->reading.media_format.value);
    encoder->trial.clsid = EncoderFilterClass(encoder->reading.identifier, row);
    encoder->trial.table_row = row ? row->format : NULL;
    encoder->trial.end = end;
    encoder->trial.call = end.outcome == CALL_RETURNED ? answer.trial : TrialResult();
    /* Most trials change nothing: only those that did hold a record of it. */
    if (end.outcome == CALL_RETURNED && answer.effects.count)
    {
        encoder->effects = static_cast<TrialEffects *>(HeapAlloc(GetProcessHeap(), 0, sizeof(TrialEffects)));
        if (encoder->effects)
            *encoder->effects = answer.effects;
    }
    LARGE_INTEGER start, stop, frequency;
    QueryPerformanceCounter(&start);
    GatherServerFacts(encoder->trial.clsid, cache, worker->texts, &encoder->server);
    QueryPerformanceCounter(&stop);
    QueryPerformanceFrequency(&frequency);
    *facts_milliseconds += static_cast<double>(stop.QuadPart - start.QuadPart) * 1000.0 /
                           static_cast<double>(frequency.QuadPart);
    if (end.outcome == CALL_RETURNED && !encoder->trial.call.created)
        RepeatServerSteps(worker, encoder);
    encoder->cause = DecideCause(encoder->server, encoder->trial);
    if (encoder->cause != CAUSE_SEARCH_CHANGED)
        return;
    encoder->changed_by = static_cast<SearchCulprits *>(HeapAlloc(GetProcessHeap(), 0, sizeof(SearchCulprits)));
    if (encoder->changed_by)
        *encoder->changed_by = answer.changed_by;
    else
    {
        /* Without room to name who changed them, the link is not claimed. */
        encoder->trial.call.changed_states = 0;
        encoder->cause = DecideCause(encoder->server, encoder->trial);
    }
}

/*
 * A trial that crashed, once more alone in a fresh child that did nothing
 * before: a crash that needs what earlier trials left in the process (a heap
 * fault) shows as one.  That child is ended too, so that the walk goes on as
 * after any crash.
 */
static void RetryCrashAlone(Worker *worker, ProbeListingKind kind, UINT32 index, CategoryRecord *category,
                            EncoderRecord *encoder)
{
    const CallEnd &first = encoder->trial.end;
    if (!worker->isolated || !encoder->tried || first.outcome != CALL_CRASHED || first.bad_answer)
        return;
    RestartWorker(worker);
    if (!Enumerate(worker, kind, category, false))
        return;
    WorkerAnswer answer;
    CallEnd end;
    RunEncoderTask(worker, index, &answer, &end);
    encoder->trial.retried_alone = true;
    encoder->trial.retry_outcome = end.outcome;
    encoder->trial.retry_exception = end.exception;
    encoder->trial.retry_exit_code = end.exit_code;
    RestartWorker(worker);
}

/*
 * Walks one category as its listing does: every component in order, each
 * property read once, and for encoders the creation test.  A component
 * whose call ended the child is recorded as such; the walk goes on after it.
 */
static void WalkCategory(Worker *worker, ServerFileCache *cache, const ListingRecord &listing,
                         CategoryRecord *category, void **records)
{
    ProbeListingKind kind = listing.kind;
    bool decoders = kind == PROBE_LISTING_PLAYBACK;
    category->kind = kind;
    category->recreated[0] = 0;
    category->walked = 0;
    category->facts_milliseconds = 0;
    *records = NULL;
    /* The enumeration made for the listing's limit hung: it is this one, and costs its limit once. */
    bool count_hung = listing.end.outcome == CALL_TIMED_OUT && listing.end.timeout_place == TIMEOUT_IN_COUNT;
    if (count_hung)
        category->end = listing.end;
    bool enumerated = !count_hung && Enumerate(worker, kind, category, true);
    UINT32 enumerated_in = worker->generation;
    size_t record_size = decoders ? sizeof(DecoderRecord) : sizeof(EncoderRecord);
    /* The count comes from the child: one that no memory can hold records for is walked no further. */
    if (enumerated && category->count)
    {
        bool fits = category->count <= static_cast<SIZE_T>(-1) / record_size;
        *records = fits ? HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, static_cast<SIZE_T>(category->count) * record_size)
                        : NULL;
        enumerated = *records != NULL;
    }
    for (UINT32 i = 0; enumerated && i < category->count; ++i)
    {
        /* A component that ended its child is recorded; the walk goes on after it in a new one. */
        if (NeedsEnumeration(*worker, enumerated_in))
        {
            if (!Enumerate(worker, kind, category, false))
                break;
            enumerated_in = worker->generation;
        }
        if (decoders)
        {
            DecoderRecord &decoder = static_cast<DecoderRecord *>(*records)[i];
            ReadDecoder(worker, i, &decoder);
            /* Merged as the listing merges: the library's own rules. */
            if (decoder.reading.media_format.is_text)
                MergeFormatValue(category->recreated, decoder.reading.media_format.value);
            if (decoder.reading.media_format_ex.is_text)
                MergeFormatValue(category->recreated, decoder.reading.media_format_ex.value);
        }
        else
        {
            EncoderRecord &encoder = static_cast<EncoderRecord *>(*records)[i];
            ExamineEncoder(worker, cache, i, &encoder, &category->facts_milliseconds);
            RetryCrashAlone(worker, kind, i, category, &encoder);
            /* The library lists what COM created, whether or not the object is a filter. */
            if (encoder.tried && TrialCreated(encoder.trial))
                MergeFormatValue(category->recreated, encoder.reading.media_format.value);
        }
        category->walked = i + 1;
    }
}

/* ---- Crashes that need company ---- */

/* One search: its bounds, and the scratch of the tries.  candidates and scratch each hold count indices. */
struct CompanySearchState
{
    Worker *worker;
    CategoryRecord *category;
    CompanyRecord *record;
    LARGE_INTEGER start;
    LARGE_INTEGER frequency;
    UINT32 *candidates;
    UINT32 *scratch;
};

static double SearchMilliseconds(const CompanySearchState &state)
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart - state.start.QuadPart) * 1000.0 /
           static_cast<double>(state.frequency.QuadPart);
}

static bool WithinBounds(const CompanySearchState &state)
{
    return SearchMilliseconds(state) < static_cast<double>(PROBE_COMPANY_MAX_SECONDS) * 1000.0;
}

enum TryResult
{
    TRY_FAILED,   /* the culprit's creation did not return */
    TRY_RETURNED, /* it returned, or an earlier creation failed instead: this company is not enough */
    TRY_CUT,      /* a bound ended the try: nothing is known */
};

/* In a fresh child: the company's creations in order, then the culprit's. */
static TryResult TryCompany(CompanySearchState *state, const UINT32 *company, UINT32 count, UINT32 culprit,
                            CallEnd *culprit_end)
{
    if (state->record->children >= PROBE_COMPANY_MAX_CHILDREN || !WithinBounds(*state))
        return TRY_CUT;
    ++state->record->children;
    RestartWorker(state->worker);
    if (!Enumerate(state->worker, PROBE_LISTING_ENCODER, state->category, false))
        return TRY_CUT;
    WorkerAnswer answer;
    for (UINT32 i = 0; i < count; ++i)
    {
        if (!WithinBounds(*state))
            return TRY_CUT;
        RunEncoderTask(state->worker, company[i], &answer, culprit_end);
        if (culprit_end->outcome != CALL_RETURNED)
            return TRY_RETURNED;
    }
    RunEncoderTask(state->worker, culprit, &answer, culprit_end);
    return culprit_end->outcome == CALL_RETURNED ? TRY_RETURNED : TRY_FAILED;
}

static void KeepCulpritEnd(CompanyRecord *record, const CallEnd &end)
{
    record->outcome = end.outcome;
    record->exception = end.exception;
    record->exit_code = end.exit_code;
}

/*
 * The repeated sequence: every tried creation in the listing's order, in one fresh child, up to the one that
 * does not return.  False when all returned (or a bound ended it first).
 */
static bool ReplaySequence(CompanySearchState *state, const ProbeReport &report, UINT32 *culprit)
{
    CompanyRecord *record = state->record;
    ++record->children;
    RestartWorker(state->worker);
    if (!Enumerate(state->worker, PROBE_LISTING_ENCODER, state->category, false))
        return false;
    WorkerAnswer answer;
    CallEnd end;
    for (UINT32 i = 0; i < state->category->walked && WithinBounds(*state); ++i)
    {
        if (!report.encoder_records[i].tried)
            continue;
        RunEncoderTask(state->worker, i, &answer, &end);
        if (end.outcome == CALL_RETURNED)
            continue;
        *culprit = i;
        KeepCulpritEnd(record, end);
        return true;
    }
    return false;
}

/*
 * Narrows candidates[0..*count) to a smaller company after which the culprit still fails: halves, then
 * smaller pieces and what is left without each, until no piece can go (or a bound ends it).  True when it
 * finished.
 */
static bool NarrowCompany(CompanySearchState *state, UINT32 culprit, UINT32 *count)
{
    UINT32 pieces = 2;
    CallEnd end;
    while (*count >= 2)
    {
        UINT32 size = (*count + pieces - 1) / pieces;
        bool reduced = false;
        /* A piece alone; with two pieces, each is the other's rest, so the rests are tried only beyond that. */
        for (int rests = 0; rests < (pieces > 2 ? 2 : 1) && !reduced; ++rests)
            for (UINT32 first = 0; first < *count && !reduced; first += size)
            {
                UINT32 length = *count - first < size ? *count - first : size;
                UINT32 kept = 0;
                if (rests)
                    for (UINT32 i = 0; i < *count; ++i)
                    {
                        if (i < first || i >= first + length)
                            state->scratch[kept++] = state->candidates[i];
                    }
                else
                    for (UINT32 i = first; i < first + length; ++i)
                        state->scratch[kept++] = state->candidates[i];
                TryResult result = TryCompany(state, state->scratch, kept, culprit, &end);
                if (result == TRY_CUT)
                    return false;
                if (result != TRY_FAILED)
                    continue;
                CopyMemory(state->candidates, state->scratch, kept * sizeof(UINT32));
                *count = kept;
                KeepCulpritEnd(state->record, end);
                pieces = rests ? (pieces > 2 ? pieces - 1 : 2) : 2;
                reduced = true;
            }
        if (reduced)
            continue;
        if (pieces >= *count)
            break;
        pieces = pieces * 2 < *count ? pieces * 2 : *count;
    }
    return true;
}

/* The crashed trial that did not crash alone, if any: it failed in company already, so no sequence is repeated. */
static bool CrashedOnlyInCompany(const ProbeReport &report, UINT32 *culprit)
{
    for (UINT32 i = 0; i < report.encoders.walked; ++i)
    {
        const CreationTrial &trial = report.encoder_records[i].trial;
        if (report.encoder_records[i].tried && trial.end.outcome == CALL_CRASHED && trial.retried_alone &&
            trial.retry_outcome == CALL_RETURNED)
        {
            *culprit = i;
            return true;
        }
    }
    return false;
}

/* Every read and trial of the walk returned, over every component. */
static bool EveryTrialReturned(const ProbeReport &report)
{
    if (report.encoders.walked != report.encoders.count)
        return false;
    for (UINT32 i = 0; i < report.encoders.walked; ++i)
    {
        const EncoderRecord &encoder = report.encoder_records[i];
        if (encoder.read_end.outcome != CALL_RETURNED || (encoder.tried && encoder.trial.end.outcome != CALL_RETURNED))
            return false;
    }
    return true;
}

/*
 * Who made the encoder listing fail when no trial did, or a trial crash only after the earlier ones: the
 * culprit, and the fewest earlier creations after which it fails (CompanyRecord).
 */
static void SeekCompany(Worker *worker, ProbeReport *report)
{
    CompanyRecord &record = report->company;
    record = CompanyRecord();
    UINT32 culprit = 0;
    bool listing_alone = report->encoder.end.outcome != CALL_RETURNED && EveryTrialReturned(*report);
    bool in_company = !listing_alone && CrashedOnlyInCompany(*report, &culprit);
    if (!worker->isolated || !report->encoder_records || (!listing_alone && !in_company))
        return;
    CompanySearchState state = {worker, &report->encoders, &record, {}, {}, NULL, NULL};
    QueryPerformanceCounter(&state.start);
    QueryPerformanceFrequency(&state.frequency);
    SIZE_T bytes = static_cast<SIZE_T>(report->encoders.walked) * sizeof(UINT32);
    state.candidates = static_cast<UINT32 *>(HeapAlloc(GetProcessHeap(), 0, bytes ? bytes : 1));
    state.scratch = static_cast<UINT32 *>(HeapAlloc(GetProcessHeap(), 0, bytes ? bytes : 1));
    record.search = COMPANY_NOT_FOUND;
    record.replayed = listing_alone;
    CallEnd end;
    /* A crash in company failed in the walk already; a listing that failed alone is repeated first. */
    bool failed = state.candidates && state.scratch &&
                  (listing_alone ? ReplaySequence(&state, *report, &culprit) : true);
    if (failed && !listing_alone)
        KeepCulpritEnd(&record, report->encoder_records[culprit].trial.end);
    /* The earlier creations that returned in the walk: one that ended its child is no company of anything. */
    UINT32 count = 0;
    for (UINT32 i = 0; failed && i < culprit; ++i)
    {
        const EncoderRecord &earlier = report->encoder_records[i];
        if (earlier.tried && earlier.trial.end.outcome == CALL_RETURNED)
            state.candidates[count++] = i;
    }
    if (failed)
    {
        record.culprit = culprit;
        /* Alone first: a culprit that fails without company needs none.  A crash that did not repeat alone
         * is known already, but must repeat after all the earlier ones in a fresh child to be narrowed. */
        TryResult alone = listing_alone ? TryCompany(&state, NULL, 0, culprit, &end) : TRY_RETURNED;
        TryResult all = TRY_FAILED;
        if (alone == TRY_FAILED)
        {
            record.search = COMPANY_ALONE;
            KeepCulpritEnd(&record, end);
            count = 0;
        }
        else if (alone == TRY_CUT || (!listing_alone && (all = TryCompany(&state, state.candidates, count, culprit,
                                                                             &end)) == TRY_CUT))
            record.search = COMPANY_FOUND; /* all the earlier ones, not narrowed */
        else if (all == TRY_FAILED)
        {
            record.search = COMPANY_FOUND;
            record.narrowed = NarrowCompany(&state, culprit, &count);
        }
        else
            count = 0;
        /* A sequence that failed at its first creation, which alone does not: nobody to name. */
        if (record.search == COMPANY_FOUND && !count)
            record.search = COMPANY_NOT_FOUND;
    }
    record.company_count = count;
    for (UINT32 i = 0; i < count && i < PROBE_COMPANY_LISTED; ++i)
        record.company[i] = state.candidates[i];
    record.milliseconds = SearchMilliseconds(state);
    if (state.candidates)
        HeapFree(GetProcessHeap(), 0, state.candidates);
    if (state.scratch)
        HeapFree(GetProcessHeap(), 0, state.scratch);
    RestartWorker(worker);
}

void WalkCategories(Worker *worker, ProbeReport *report)
{
    report->explained = true;
    void *records = NULL;
    /* Server files serve many classes, and their imports are mostly the same few DLLs: each is read once. */
    ServerFileCache *cache = OpenServerFileCache();
    WalkCategory(worker, cache, report->playback, &report->decoders, &records);
    report->decoder_records = static_cast<DecoderRecord *>(records);
    DecideAgreement(report, PROBE_LISTING_PLAYBACK);
    WalkCategory(worker, cache, report->encoder, &report->encoders, &records);
    report->encoder_records = static_cast<EncoderRecord *>(records);
    DecideAgreement(report, PROBE_LISTING_ENCODER);
    SeekCompany(worker, report);
    CloseServerFileCache(cache);
}

void FreeReportRecords(ProbeReport *report)
{
    if (report->decoder_records)
        HeapFree(GetProcessHeap(), 0, report->decoder_records);
    for (UINT32 i = 0; report->encoder_records && i < report->encoders.walked; ++i)
    {
        if (report->encoder_records[i].effects)
            HeapFree(GetProcessHeap(), 0, report->encoder_records[i].effects);
        if (report->encoder_records[i].changed_by)
            HeapFree(GetProcessHeap(), 0, report->encoder_records[i].changed_by);
    }
    if (report->encoder_records)
        HeapFree(GetProcessHeap(), 0, report->encoder_records);
    if (report->playback.effects)
        HeapFree(GetProcessHeap(), 0, report->playback.effects);
    if (report->encoder.effects)
        HeapFree(GetProcessHeap(), 0, report->encoder.effects);
    report->playback.effects = NULL;
    report->encoder.effects = NULL;
    report->decoder_records = NULL;
    report->encoder_records = NULL;
    FreeTextStore(&report->texts);
}
