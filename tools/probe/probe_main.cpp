/*
 * pellorvane-probe: what Pellorvane.dll reports on this machine, and why.
 *
 * Loads the DLL like a host does, calls both listings and prints them; with
 * --explain it also walks the registry itself, through the registry library
 * module that the DLL imported, and repeats the encoder creation test with
 * the library's own class table, so a missing format can be traced to its
 * component and its cause, and an explanation that disagrees with the real
 * list shows up.  The walk fills records; probe_render.cpp writes them.
 */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include "encoder_classes.h"
#include "probe_calls.h"
#include "probe_machine.h"
#include "probe_registry.h"
#include "probe_render.h"

#ifndef PELLORVANE_PROBE_VERSION
#define PELLORVANE_PROBE_VERSION "unknown"
#endif

/* Enumerates a category as a listing does.  The caller releases components when the result is 0. */
static void BeginWalk(const char *title, LPCWSTR category_name, CategoryRecord *category, ComponentList *components)
{
    category->title = title;
    category->category = category_name;
    category->recreated[0] = 0;
    category->enumeration_result = EnumerateCategory(category_name, components);
    category->count = components->count;
}

static bool EndWalk(const RenderTarget &target, const CategoryRecord &category, ComponentList *components,
                    const ListingRecord &listing)
{
    if (category.enumeration_result == 0)
        ReleaseComponentList(components);
    return RenderCategoryClose(target, category, listing);
}

/* Walks the decoders as the playback listing does; true unless its recreation disagrees. */
static bool ExplainDecoders(const RenderTarget &target, const ListingRecord &listing)
{
    CategoryRecord category;
    ComponentList decoders = {};
    BeginWalk("Decoders", L"CATEGORY_Decoder_Unicode", &category, &decoders);
    RenderCategoryOpen(target, category);

    for (UINT32 i = 0; category.enumeration_result == 0 && i < decoders.count; ++i)
    {
        DecoderRecord decoder;
        decoder.identifier = decoders.identifiers[i];
        ReadComponentProperty(decoder.identifier, L"Media Format", &decoder.media_format);
        ReadComponentProperty(decoder.identifier, L"Media Format Ex", &decoder.media_format_ex);
        /* Recreated with the library's own read and merge. */
        AppendPropertyFormats(decoder.identifier, L"Media Format", category.recreated);
        AppendPropertyFormats(decoder.identifier, L"Media Format Ex", category.recreated);
        RenderDecoder(target, decoder, i);
    }
    return EndWalk(target, category, &decoders, listing);
}

/* The filter class the library would create for a "Media Format" value. */
static void ChooseFilterClass(const GUID &identifier, LPCWSTR value, CreationTrial *trial)
{
    trial->clsid = identifier;
    trial->table_row = NULL;
    if (FindEncoderClass(value, &trial->clsid))
        for (const EncoderClass &row : encoder_classes)
            if (IsEqualGUID(row.clsid, trial->clsid))
                trial->table_row = row.format;
}

/* What one encoder component is, and why its filter is or is not created.  False if a child could not start. */
static bool ExamineEncoder(const GUID &identifier, const Isolation &isolation, EncoderRecord *encoder,
                           WCHAR (&value)[VALUE_BUFFER_CHARS])
{
    encoder->identifier = identifier;
    ReadComponentProperty(identifier, L"Media Format", &encoder->media_format);
    encoder->tried = ReadTextProperty(identifier, L"Media Format", value);
    if (!encoder->tried)
        return true;
    ChooseFilterClass(identifier, value, &encoder->trial);
    GatherServerFacts(encoder->trial.clsid, &encoder->server);
    if (!TryCreation(LoadableServerFile(encoder->server), isolation, &encoder->trial))
        return false;
    encoder->cause = DecideCause(encoder->server, encoder->trial);
    return true;
}

/*
 * Walks the encoders as the encoder listing does.  *agrees is false when
 * its recreation disagrees; returns false when a child could not start.
 */
static bool ExplainEncoders(const RenderTarget &target, const Isolation &isolation, const ListingRecord &listing,
                            bool *agrees)
{
    /* Created in the same kind of apartment as the listing creates them in. */
    HRESULT init = CoInitialize(NULL);

    CategoryRecord category;
    ComponentList encoders = {};
    BeginWalk("Encoders", L"CATEGORY_Encoder_Unicode", &category, &encoders);
    RenderCategoryOpen(target, category);

    bool children_started = true;
    /* Static: a record holds several paths, more than a stack frame should. */
    static EncoderRecord encoder;
    for (UINT32 i = 0; children_started && category.enumeration_result == 0 && i < encoders.count; ++i)
    {
        WCHAR value[VALUE_BUFFER_CHARS];
        encoder = EncoderRecord();
        children_started = ExamineEncoder(encoders.identifiers[i], isolation, &encoder, value);
        if (!children_started)
            continue;
        if (encoder.tried && encoder.trial.outcome == CALL_RETURNED && encoder.trial.call.created)
            MergeFormatValue(category.recreated, value);
        RenderEncoder(target, encoder, i);
    }
    *agrees = EndWalk(target, category, &encoders, listing);
    if (SUCCEEDED(init))
        CoUninitialize();
    return children_started;
}

static int Probe(const ProbeOptions &options)
{
    static ProbeLibrary library;
    int exit_code = LoadPellorvane(options.library_path, &library);
    if (exit_code != PROBE_EXIT_OK)
        return exit_code;
    if (options.explain)
    {
        exit_code = BindRegistry();
        if (exit_code != PROBE_EXIT_OK)
        {
            FreeLibrary(library.module);
            return exit_code;
        }
    }

    const Isolation isolation = {options.isolate, options.timeout_seconds};
    static ListingRecord playback, encoder;
    playback.function = "QXGetSupportedPlaybackFormat";
    playback.key = "playback";
    encoder.function = "QXGetSupportedMediaEncoderFormat";
    encoder.key = "encoder";
    bool wants_playback = options.query != PROBE_QUERY_CAN_ENCODE;
    bool wants_encoder = options.query != PROBE_QUERY_CAN_PLAY;
    bool failed = false;
    bool children_started = true;
    if (wants_playback)
    {
        children_started = CallListing(library, PROBE_LISTING_PLAYBACK, isolation, &playback);
        failed |= children_started && ReportListingProblem(stderr, playback);
    }
    if (wants_encoder && children_started)
    {
        children_started = CallListing(library, PROBE_LISTING_ENCODER, isolation, &encoder);
        failed |= children_started && ReportListingProblem(stderr, encoder);
    }
    if (!children_started)
    {
        FreeLibrary(library.module);
        return PROBE_EXIT_LISTING_FAILED;
    }

    const RenderTarget target = {stdout, stderr, options.output, options.explain};
    bool agrees = true, encoders_agree = true;
    if (options.query == PROBE_QUERY_CAN_PLAY || options.query == PROBE_QUERY_CAN_ENCODE)
    {
        const ListingRecord &listing = options.query == PROBE_QUERY_CAN_PLAY ? playback : encoder;
        exit_code = !listing.call.has_list || failed ? PROBE_EXIT_LISTING_FAILED
                    : ListHasEntry(listing.call.list, listing.call.length, options.format_name)
                        ? PROBE_EXIT_OK
                        : PROBE_EXIT_NOT_LISTED;
    }
    else if (options.output == PROBE_OUTPUT_JSON)
    {
        RenderJsonStart(target);
        RenderListing(target, NULL, playback);
        if (options.explain)
            agrees &= ExplainDecoders(target, playback);
        RenderJsonBetweenListings(target);
        RenderListing(target, NULL, encoder);
        if (options.explain)
        {
            children_started = ExplainEncoders(target, isolation, encoder, &encoders_agree);
            agrees &= encoders_agree;
        }
        RenderJsonEnd(target);
    }
    else
    {
        RenderListing(target, "Playback formats", playback);
        RenderListing(target, "Encoder formats", encoder);
        if (options.explain)
        {
            agrees &= ExplainDecoders(target, playback);
            children_started = ExplainEncoders(target, isolation, encoder, &encoders_agree);
            agrees &= encoders_agree;
        }
    }

    if (options.query == PROBE_QUERY_LISTS)
        exit_code = failed || !children_started ? PROBE_EXIT_LISTING_FAILED
                    : agrees                    ? PROBE_EXIT_OK
                                                : PROBE_EXIT_DISAGREES;
    FreeLibrary(library.module);
    return exit_code;
}

int wmain(int argc, wchar_t **argv)
{
    ProbeOptions options;
    ProbeArgumentError error;
    bool parsed = ParseProbeArguments(argc, argv, &options, &error);
    /* A child answers in binary on its own output and prints nothing else. */
    if (parsed && (options.query == PROBE_QUERY_CHILD_LISTING || options.query == PROBE_QUERY_CHILD_TRIAL))
        return RunChildTask(options);

    /* Bytes go out as written: UTF-8, "\n" line ends. */
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    UINT console_code_page = 0;
    if (GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR)
    {
        console_code_page = GetConsoleOutputCP();
        SetConsoleOutputCP(CP_UTF8);
    }

    int exit_code;
    if (!parsed)
    {
        WriteArgumentError(stderr, argv, error);
        exit_code = PROBE_EXIT_USAGE;
    }
    else if (options.query == PROBE_QUERY_HELP)
    {
        fputs(probe_usage, stdout);
        exit_code = PROBE_EXIT_OK;
    }
    else if (options.query == PROBE_QUERY_VERSION)
    {
        fputs("pellorvane-probe " PELLORVANE_PROBE_VERSION "\n", stdout);
        exit_code = PROBE_EXIT_OK;
    }
    else
        exit_code = Probe(options);

    fflush(stdout);
    fflush(stderr);
    if (console_code_page)
        SetConsoleOutputCP(console_code_page);
    return exit_code;
}
