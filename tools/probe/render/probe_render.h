/*
 * Rendering the probe's report.  Finding out is done by the walk, deciding
 * by the records' functions; a renderer is a sink that the report is pushed
 * into, part by part, and only writes what each part holds, so text and JSON
 * tell the same.  Each output form implements ReportSink in a file of its own
 * (probe_render_text.cpp, probe_render_json.cpp).  Only probe_main and the
 * renderers include this.  Nothing here needs Windows.
 */
#ifndef PELLORVANE_PROBE_RENDER_H
#define PELLORVANE_PROBE_RENDER_H

#include <stdio.h>

#include "options/probe_options.h"
#include "records/probe_records.h"

struct RenderTarget
{
    FILE *out;
    ProbeOutput output;
    bool explain;
};

/* How a sink lays the report out: both listings before the categories, or each listing with its category. */
enum SinkOrder
{
    SINK_LISTINGS_FIRST,
    SINK_LISTING_WITH_CATEGORY,
};

/* One output form.  Each part comes with the report, for what holds for the whole run. */
struct ReportSink
{
    SinkOrder order;
    void (*begin)(const RenderTarget &target, const ProbeReport &report);
    void (*listing)(const RenderTarget &target, const ProbeReport &report, const ListingRecord &listing);
    void (*listing_end)(const RenderTarget &target, const ProbeReport &report, const ListingRecord &listing);
    /* With --explain: the category, its components in order, and its end beside its listing. */
    void (*category)(const RenderTarget &target, const ProbeReport &report, const CategoryRecord &category);
    void (*decoder)(const RenderTarget &target, const ProbeReport &report, const DecoderRecord &decoder,
                    UINT32 index);
    void (*encoder)(const RenderTarget &target, const ProbeReport &report, const EncoderRecord &encoder,
                    UINT32 index);
    void (*category_end)(const RenderTarget &target, const ProbeReport &report, const CategoryRecord &category,
                         const ListingRecord &listing);
    void (*end)(const RenderTarget &target, const ProbeReport &report);
};

/* Pushes the whole report into sink, in the sink's order. */
void PushReport(const RenderTarget &target, const ProbeReport &report, const ReportSink &sink);

/* The whole report to target.out, by the sink of target.output: --json, or the lines, --raw and the text. */
void RenderReport(const RenderTarget &target, const ProbeReport &report);

#endif
