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
    if (listing->end.outcome == CALL_RETURNED)
        listing->call = answer.listing;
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
    LARGE_INTEGER start, stop, frequency;
    QueryPerformanceCounter(&start);
    GatherServerFacts(encoder->trial.clsid, cache, &encoder->server);
    QueryPerformanceCounter(&stop);
    QueryPerformanceFrequency(&frequency);
    *facts_milliseconds += static_cast<double>(stop.QuadPart - start.QuadPart) * 1000.0 /
                           static_cast<double>(frequency.QuadPart);
    if (end.outcome == CALL_RETURNED && !encoder->trial.call.created)
        RepeatServerSteps(worker, encoder);
    encoder->cause = DecideCause(encoder->server, encoder->trial);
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
    CloseServerFileCache(cache);
}

void FreeReportRecords(ProbeReport *report)
{
    if (report->decoder_records)
        HeapFree(GetProcessHeap(), 0, report->decoder_records);
    if (report->encoder_records)
        HeapFree(GetProcessHeap(), 0, report->encoder_records);
    report->decoder_records = NULL;
    report->encoder_records = NULL;
}
