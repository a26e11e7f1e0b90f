/*
 * The words the probe uses for what its records hold: the names of the
 * listings and categories, of HRESULTs and machines, how a call ended, and
 * the problems that probe_main says on stderr.  Shared by the renderers, the
 * cause table and the messages; none of them decides anything.  Nothing here
 * needs Windows.
 */
#ifndef PELLORVANE_PROBE_WORDS_H
#define PELLORVANE_PROBE_WORDS_H

#include <stdio.h>

#include "records/probe_records.h"
#include "text/probe_text.h"

/* A 32-bit code as printf's %lX shows it, whatever the width of long. */
unsigned long Hex(long value);

/* "QXGetSupportedPlaybackFormat" or "QXGetSupportedMediaEncoderFormat". */
const char *ListingFunction(ProbeListingKind kind);

/* "playback" or "encoder", as the output names the listing. */
const char *ListingKey(ProbeListingKind kind);

/* "Decoders" or "Encoders". */
const char *CategoryTitle(ProbeListingKind kind);

/* The registry library's name of the category that the listing walks. */
LPCWSTR CategoryName(ProbeListingKind kind);

/* The symbolic name of a common HRESULT, or NULL. */
const char *HresultName(HRESULT code);

/* "E_ACCESSDENIED (0x80070005)", or the hex alone for a code without a name. */
void AppendHresult(BuiltText *text, HRESULT status);

void AppendGuid(BuiltText *text, const GUID &guid);

/* "returned", "crashed", "exited", "timed-out" or "broke-channel". */
const char *OutcomeCode(CallOutcome outcome);

/* "crashed (exception 0xC0000005)", "exited (exit code 7)", "did not return within 10 s and was ended". */
void WriteCallEnd(FILE *out, const CallEnd &end);

/* How a call broke the channel: "handles", "memory" or "thread-ended", and in words ("it closed or replaced
 * the channel's handles"). */
const char *ChannelBreakCode(ChannelBreak how);
const char *ChannelBreakWords(const CallEnd &end);

/* "x86", "x64", "arm64", "arm", "other", "not-pe", or NULL when no file was looked at. */
const char *MachineCode(const ServerFacts &server);

/* A side effect's state as the output names it: "com", "directory", "path", "x87-control-word", "mxcsr",
 * "locale", "error-mode", "heap", "handle". */
const char *SideEffectStateCode(UINT32 state);

/* "none", "sta", "main-sta", "mta", "implicit-mta", "neutral", "other". */
const char *ApartmentCode(UINT32 apartment);

/* "standard-input", "standard-output", "standard-error", "channel-section", "request-event", "answer-event". */
const char *HandleRoleCode(UINT32 role);

/* The text state that a STATE_DIRECTORY or STATE_PATH effect is about. */
const TextChange &TextChangeOf(const TrialEffects &effects, const SideEffect &effect);

/* What one trial changed, in plain words, the effects separated by "; ". */
void BuildSideEffectWords(const TrialEffects &effects, BuiltText *words);

/* What went wrong with a listing that ListingFailed, one line each; nothing for one that did not fail. */
void WriteListingProblem(FILE *err, const ListingRecord &listing);

/* That the explanation of a category disagrees with its listing, when it does. */
void WriteDisagreement(FILE *err, const ProbeReport &report, ProbeListingKind kind);

#endif
