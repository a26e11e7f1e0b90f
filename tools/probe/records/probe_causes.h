/*
 * The cause table: one row per cause of an encoder's outcome, in order of
 * precedence, with what the probe's documentation says of it and a builder
 * of its detail words.  DecideCause takes the first row that applies; the
 * documentation's table is checked against this one by a unit test.  A new
 * cause is a row here and its value in enum Cause, at the same place.
 */
#ifndef PELLORVANE_PROBE_CAUSES_H
#define PELLORVANE_PROBE_CAUSES_H

#include "records/probe_records.h"
#include "text/probe_text.h"

struct CauseRow
{
    Cause cause;
    const char *code; /* in the output: "created", "not-registered", ... */
    /* Whether the cause applies, given that no row before it does. */
    bool (*applies)(const ServerFacts &server, const CreationTrial &trial);
    const char *meaning; /* as docs/probe.md says it, without its markup */
    const char *remedy;  /* what to do, likewise */
    /* The plain-words reason for one encoder, as text and JSON show it. */
    void (*detail)(const EncoderRecord &encoder, BuiltText *detail);
};

extern const CauseRow cause_table[CAUSE_COUNT];

/* Loader errors whose meaning the detail spells out. */
enum
{
    LOAD_ERROR_DLLMAIN_FAULTED = 998,  /* ERROR_NOACCESS: DllMain raised an exception */
    LOAD_ERROR_DLLMAIN_FAILED = 1114,  /* ERROR_DLL_INIT_FAILED: DllMain returned FALSE */
    LOAD_ERROR_FILE_NOT_FOUND = 2,     /* ERROR_FILE_NOT_FOUND */
    LOAD_ERROR_PATH_NOT_FOUND = 3,     /* ERROR_PATH_NOT_FOUND */
    LOAD_ERROR_MODULE_NOT_FOUND = 126, /* ERROR_MOD_NOT_FOUND: the file, or a DLL it imports, is found nowhere */
};

Cause DecideCause(const ServerFacts &server, const CreationTrial &trial);

const char *CauseCode(Cause cause);

/* The encoder's cause in plain words, from its row's builder. */
void BuildCauseDetail(const EncoderRecord &encoder, BuiltText *detail);

/* What the search for company found, in plain words ("{...} crashes only after {...} was created in the same
 * process"); empty when none was sought. */
void BuildCompanyWords(const ProbeReport &report, BuiltText *words);

/* "culprit-found", "culprit-alone", "no-culprit"; NULL when none was sought. */
const char *CompanySearchCode(CompanySearch search);

#endif
