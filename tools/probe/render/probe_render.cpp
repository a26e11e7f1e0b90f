/*
 * Drives a sink through a finished report: this code settles which parts are due and in what
 * order, and the sink does the writing. RenderReport picks the sink, and PushReport takes the
 * playback listing and then the encoder listing, with PushCategory adding a category's components
 * when the run was explained. The sinks count on this order for their commas and headings.
 */
#include "render/probe_render.h"

#include "render/probe_render_json.h"
#include "render/probe_render_text.h"

static void PushCategory(const RenderTarget &target, const ProbeReport &report, const ReportSink &sink,
                         ProbeListingKind kind)
{
    const CategoryRecord &category = CategoryOf(report, kind);
    sink.category(target, report, category);
    // Counts up to walked, not count, and hands the position on: JSON leaves out the comma at 0.
    for (UINT32 i = 0; i < category.walked; ++i)
        if (kind == PROBE_LISTING_PLAYBACK)
            sink.decoder(target, report, report.decoder_records[i], i);
        else
            sink.encoder(target, report, report.encoder_records[i], i);
    sink.category_end(target, report, category, ListingOf(report, kind));
}

void PushReport(const RenderTarget &target, const ProbeReport &report, const ReportSink &sink)
{
    const ProbeListingKind kinds[] = {PROBE_LISTING_PLAYBACK, PROBE_LISTING_ENCODER};
    bool together = sink.order == SINK_LISTING_WITH_CATEGORY;
    sink.begin(target, report);
    for (ProbeListingKind kind : kinds)
    {
        sink.listing(target, report, ListingOf(report, kind));
        if (together && report.explained)
            PushCategory(target, report, sink, kind);
        sink.listing_end(target, report, ListingOf(report, kind));
    }
    for (ProbeListingKind kind : kinds)
        if (!together && report.explained)
            PushCategory(target, report, sink, kind);
    sink.end(target, report);
}

void RenderReport(const RenderTarget &target, const ProbeReport &report)
{
    PushReport(target, report, target.output == PROBE_OUTPUT_JSON ? json_sink : text_sink);
}
