/*
 * The walk: everything the probe finds out, as whole records.  It calls the
 * listings, and with --explain enumerates both categories, reads each
 * component once and repeats the encoder creation test, all through the
 * worker; the facts about each class come from the registry and the files.
 * Rendering comes after, from the records alone.
 */
#ifndef PELLORVANE_PROBE_WALK_H
#define PELLORVANE_PROBE_WALK_H

#include "worker/probe_worker.h"

/* One listing call into *listing, and whether it failed. */
void WalkListing(Worker *worker, ProbeListingKind kind, ListingRecord *listing);

/* Both categories into the report's category records, and whether each agrees with its listing.  The
 * component records are the caller's to free with FreeReportRecords. */
void WalkCategories(Worker *worker, ProbeReport *report);

/* The component records, and the texts that all records point to. */
void FreeReportRecords(ProbeReport *report);

#endif
