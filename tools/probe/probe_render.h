/*
 * Rendering the probe's records as the plain lists, the raw lists, the
 * explanation text or JSON.  Finding out is done elsewhere; these functions
 * only write what a record holds, so both outputs tell the same.  Nothing
 * here needs Windows, so it builds natively for its unit tests.
 */
#ifndef PELLORVANE_PROBE_RENDER_H
#define PELLORVANE_PROBE_RENDER_H

#include <stdio.h>

#include "probe_options.h"
#include "probe_records.h"
#include "probe_text.h"

struct RenderTarget
{
    FILE *out;
    FILE *err; /* problems, as "pellorvane-probe: ..." lines */
    ProbeOutput output;
    bool explain;
};

/* The symbolic name of a common HRESULT, or NULL. */
const char *HresultName(HRESULT code);

/* Writes to err what went wrong with a listing; true when it failed, crashed, timed out or broke its contract. */
bool ReportListingProblem(FILE *err, const ListingRecord &listing);

/* JSON: the document's opening, the break between the two listing objects, and its end. */
void RenderJsonStart(const RenderTarget &target);
void RenderJsonBetweenListings(const RenderTarget &target);
void RenderJsonEnd(const RenderTarget &target);

/* The listing's formats: one per line under title, the raw list, or the listing object's members. */
void RenderListing(const RenderTarget &target, const char *title, const ListingRecord &listing);

void RenderCategoryOpen(const RenderTarget &target, const CategoryRecord &category);
void RenderDecoder(const RenderTarget &target, const DecoderRecord &decoder, UINT32 index);
void RenderEncoder(const RenderTarget &target, const EncoderRecord &encoder, UINT32 index);
/*
 * Closes the category: its recreated list next to the real one.  Returns
 * false (after saying so on err) when the two differ although both were made.
 */
bool RenderCategoryClose(const RenderTarget &target, const CategoryRecord &category, const ListingRecord &listing);

/* The plain-words reason behind an encoder's cause, as text and JSON show it. */
void BuildCauseDetail(const EncoderRecord &encoder, BuiltText *detail);

#endif
