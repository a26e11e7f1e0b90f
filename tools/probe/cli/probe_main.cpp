/*
 * pellorvane-probe: what Pellorvane.dll reports on this machine, and why.
 *
 * Loads the DLL like a host does, calls both listings and prints them; with
 * --explain it also walks the registry itself, through the registry library
 * module that the DLL imported, and repeats the encoder creation test with
 * the library's own class table, so a missing format can be traced to its
 * component and its cause, and an explanation that disagrees with the real
 * list shows up.  Every call into code that is not the probe's runs in the
 * worker (probe_worker.h), by default a child process.  The walk
 * (probe_walk.h) fills records; a renderer (probe_render.h) writes them.
 */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include "render/probe_render.h"
#include "scenario/probe_scenario_file.h"
#include "text/probe_text.h"
#include "walk/probe_walk.h"
#include "records/probe_words.h"

#ifndef PELLORVANE_PROBE_VERSION
#define PELLORVANE_PROBE_VERSION "unknown"
#endif

static int Probe(const ProbeOptions &options)
{
    /* A place that cannot be written is found before the walk's seconds, not after them. */
    if (options.scenario_path && CheckScenarioFiles(options.scenario_path) != PROBE_EXIT_OK)
        return PROBE_EXIT_USAGE;
    Worker worker = {};
    ProbeReport report = {};
    int exit_code = StartWorker(options, &report.texts, &worker);
    if (exit_code != PROBE_EXIT_OK)
    {
        StopWorker(&worker);
        FreeReportRecords(&report);
        return exit_code;
    }

    /* Gathered whole before anything is written: stdout gets one whole report, or nothing. */
    report.isolated = worker.isolated;
    bool wants_playback = options.query != PROBE_QUERY_CAN_ENCODE;
    bool wants_encoder = options.query != PROBE_QUERY_CAN_PLAY;
    if (wants_playback)
    {
        WalkListing(&worker, PROBE_LISTING_PLAYBACK, &report.playback);
        WriteListingProblem(stderr, report.playback);
    }
    if (wants_encoder)
    {
        WalkListing(&worker, PROBE_LISTING_ENCODER, &report.encoder);
        WriteListingProblem(stderr, report.encoder);
    }

    if (options.query == PROBE_QUERY_CAN_PLAY || options.query == PROBE_QUERY_CAN_ENCODE)
    {
        StopWorker(&worker);
        int answer = QueryExitCode(options.query == PROBE_QUERY_CAN_PLAY ? report.playback : report.encoder,
                                   options.format_name);
        FreeReportRecords(&report);
        return answer;
    }

    if (options.explain)
        WalkCategories(&worker, &report);
    StopWorker(&worker);
    report.between_calls = worker.between_calls;

    /* What the listings did is part of the machine: a failed one is written, not an error. */
    if (options.scenario_path)
    {
        int written = WriteScenarioFiles(options.scenario_path, report);
        FreeReportRecords(&report);
        return written;
    }
    WriteDisagreement(stderr, report, PROBE_LISTING_PLAYBACK);
    WriteDisagreement(stderr, report, PROBE_LISTING_ENCODER);

    const RenderTarget target = {ReportStream(), options.output, options.explain};
    RenderReport(target, report);
    fflush(target.out);
    FreeReportRecords(&report);
    return ReportExitCode(report);
}

int wmain(int argc, wchar_t **argv)
{
    ProbeOptions options;
    ProbeArgumentError error;
    bool parsed = ParseProbeArguments(argc, argv, &options, &error);
    /* The worker child answers through shared memory and prints nothing of its own. */
    if (parsed && options.query == PROBE_QUERY_WORKER)
        return RunWorkerChild(options);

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
