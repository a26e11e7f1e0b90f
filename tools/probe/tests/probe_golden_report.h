// A fixed report for the golden files: every cause, every way a call ends,
// every optional member, and texts that must be escaped.  Made in memory,
// without Windows, the same every time.
#ifndef PELLORVANE_PROBE_GOLDEN_REPORT_H
#define PELLORVANE_PROBE_GOLDEN_REPORT_H

#include <string>
#include <vector>

#include "options/probe_options.h"
#include "records/probe_causes.h"
#include "records/probe_records.h"

namespace golden
{

// Runs one step past the text to write the terminator: "flac" fills five units. There is no check
// of the room, so the array must hold size + 1 units. Units after the terminator keep what they
// held.
inline void Copy(const std::u16string &text, WCHAR *to)
{
    for (size_t i = 0; i <= text.size(); ++i)
        to[i] = i < text.size() ? text[i] : 0;
}

// Only the first field varies, so it serves as the record's number in the golden files: encoders
// count from 0x100, decoders from 0x200.
inline GUID Guid(UINT32 first)
{
    return {first, 0x3333, 0x4444, {0x55, 0x55, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66}};
}

/* output is a literal: the record points at it as at the report's kept texts. */
inline void SetOutput(CallEnd *end, const char16_t *output, bool truncated)
{
    end->output = output;
    // Counted in UTF-16 units up to the terminator, so a literal with a zero inside would be cut
    // there.
    end->output_length = static_cast<UINT32>(std::char_traits<char16_t>::length(output));
    end->output_truncated = truncated;
}

inline void SetEnded(CallEnd *end, CallOutcome outcome, double milliseconds)
{
    end->outcome = outcome;
    // The exception and the exit code are filled for the one outcome each belongs to and are 0
    // otherwise: CALL_EXITED gives exit code 7 and exception 0.
    end->exception = outcome == CALL_CRASHED ? 0xC0000005 : 0;
    end->exit_code = outcome == CALL_EXITED ? 7 : 0;
    end->timeout_seconds = 10;
    end->milliseconds = milliseconds;
}

inline void SetText(PropertyReading *reading, const std::u16string &value)
{
    reading->result = QXINTRFC_OK;
    reading->type = QXVALUETYPE_TEXT;
    reading->is_text = true;
    // Counts bytes, terminator included: "flac" gives (4 + 1) * 2 = 10.
    reading->written = static_cast<UINT32>(value.size() + 1) * 2;
    Copy(value, reading->value);
}

inline void SetNotRead(PropertyReading *reading, long result, long type)
{
    // Casts from plain numbers allow results and types to be given as raw codes. The value keeps
    // its earlier text: encoder 0x120 still holds "flac" with is_text false, so a renderer that
    // ignored the flag would show it.
    reading->result = static_cast<tagQXINTRFCRESULT>(result);
    reading->type = static_cast<tagQXVALUETYPE>(type);
    reading->is_text = false;
}

inline void SetListing(ListingRecord *listing, ProbeListingKind kind)
{
    listing->kind = kind;
}

inline void SetList(ListingRecord *listing, const std::u16string &list, double milliseconds)
{
    SetEnded(&listing->end, CALL_RETURNED, milliseconds);
    // Set apart from the length, so that an empty list remains a list: the broken report's
    // playback has has_list true and length 0.
    listing->call.has_list = true;
    Copy(list, listing->call.list);
    listing->call.length = static_cast<UINT32>(list.size());
    listing->call.milliseconds = milliseconds;
}

inline void SetCategory(CategoryRecord *category, ProbeListingKind kind)
{
    category->kind = kind;
}

// An existing x86 server in the 32-bit view whose creation COM refused, before any step.
inline EncoderRecord Refused(UINT32 id)
{
    EncoderRecord encoder = {};
    encoder.reading.identifier = Guid(id);
    SetText(&encoder.reading.media_format, u"flac");
    encoder.tried = true;
    encoder.trial.clsid = Guid(id);
    SetEnded(&encoder.trial.end, CALL_RETURNED, 1.5);
    encoder.trial.call.status = static_cast<HRESULT>(0x80070005);
    // Shorter than the 1.5 of the whole call, so the two times cannot be mistaken for each other
    // in the output. The times in these fixtures are binary fractions, which keeps their printed
    // digits exact.
    encoder.trial.call.milliseconds = 1.25;
    encoder.server.view = VIEW_32_BIT;
    encoder.server.has_path = true;
    encoder.server.registered = u"%ProgramFiles%\\Codec\\enc.dll";
    encoder.server.expanded = u"C:\\Program Files\\Codec\\enc.dll";
    // The length of the expanded path without its terminator: C:\Program Files\Codec\enc.dll has
    // 30 units.
    encoder.server.path_length = 30;
    encoder.server.exists = true;
    encoder.server.machine = MACHINE_X86;
    encoder.server.machine_code = 0x14c;
    encoder.server.has_threading_model = true;
    Copy(u"Both", encoder.server.threading_model);
    return encoder;
}

inline std::vector<EncoderRecord> Encoders()
{
    // Static because the record refers to this array after the function has returned.
    static const WCHAR mp3[] = {'m', 'p', '3', 0};
    std::vector<EncoderRecord> all;
    EncoderRecord e = Refused(0x100);
    SetText(&e.reading.media_format, u"MP3");
    // Differs from the component's own identifier 0x100, so the report shows a class taken from a
    // table row.
    e.trial.clsid = Guid(0xaaaa);
    e.trial.table_row = mp3;
    e.trial.call.status = 0;
    e.trial.call.created = true;
    all.push_back(e);

    e = Refused(0x101);
    e.server = ServerFacts();
    // COM's "class not registered", which goes with server facts that are wholly empty.
    e.trial.call.status = static_cast<HRESULT>(0x80040154);
    all.push_back(e);

    e = Refused(0x102);
    e.server.view = VIEW_64_BIT;
    e.server.machine = MACHINE_X64;
    all.push_back(e);

    e = Refused(0x103);
    e.server.has_path = false;
    e.server.exists = false;
    e.server.machine = MACHINE_UNKNOWN;
    e.server.has_threading_model = false;
    all.push_back(e);

    e = Refused(0x104);
    e.server.path_too_long = true;
    e.server.path_length = 1100;
    all.push_back(e);

    e = Refused(0x105);
    e.server.exists = false;
    e.server.machine = MACHINE_UNKNOWN;
    all.push_back(e);

    e = Refused(0x106);
    e.server.exists = false;
    e.server.is_directory = true;
    e.server.machine = MACHINE_UNKNOWN;
    e.server.registered = u"C:\\Program Files\\Codec";
    e.server.expanded = u"C:\\Program Files\\Codec";
    all.push_back(e);

    e = Refused(0x107);
    e.server.exists = false;
    e.server.machine = MACHINE_UNKNOWN;
    e.server.registered = u"enc.dll";
    e.server.expanded = u"enc.dll";
    all.push_back(e);

    const ServerMachine machines[] = {MACHINE_X64, MACHINE_ARM64, MACHINE_ARM, MACHINE_OTHER, MACHINE_NOT_PE};
    for (ServerMachine machine : machines)
    {
        e = Refused(0x108 + static_cast<UINT32>(machine));
        e.server.machine = machine;
        e.server.machine_code = machine == MACHINE_OTHER ? 0x1c4 : 0x8664;
        all.push_back(e);
    }

    e = Refused(0x110);
    // The same failure in two forms: 0x8007007E is the HRESULT of Windows error 126, as 0x7E is
    // 126.
    e.trial.call.status = static_cast<HRESULT>(0x8007007E);
    e.trial.call.failed_step = STEP_LOAD;
    e.trial.call.load_error = 126;
    Copy(u"The specified module could not be found.", e.trial.call.load_message);
    Copy(u"codec-core.dll", e.server.missing_import);
    all.push_back(e);

    e = Refused(0x111);
    e.trial.call.failed_step = STEP_LOAD;
    e.trial.call.load_error = 127;
    // With a missing function, this names the DLL that was found and lacks it. In the record
    // before, without a function, it names the DLL that was not found.
    Copy(u"core.dll", e.server.missing_import);
    Copy(u"CoreOpen", e.server.missing_function);
    all.push_back(e);

    for (DWORD error : {998u, 1114u})
    {
        e = Refused(0x112 + error % 2);
        e.trial.call.failed_step = STEP_LOAD;
        e.trial.call.load_error = error;
        all.push_back(e);
    }

    e = Refused(0x114);
    // Error 32 is a sharing violation. The file exists but could not be opened, so its machine
    // stays unknown, and the loader fails with the same error.
    e.server.open_error = 32;
    e.server.machine = MACHINE_UNKNOWN;
    e.trial.call.failed_step = STEP_LOAD;
    e.trial.call.load_error = 32;
    all.push_back(e);

    e = Refused(0x115);
    e.trial.call.failed_step = STEP_ENTRY;
    all.push_back(e);

    e = Refused(0x116);
    e.trial.call.failed_step = STEP_CLASS_OBJECT;
    e.trial.call.step_status = static_cast<HRESULT>(0x8004FFFF);
    all.push_back(e);

    e = Refused(0x117);
    e.trial.call.failed_step = STEP_FACTORY;
    e.trial.call.step_status = static_cast<HRESULT>(0x80004005);
    all.push_back(e);

    e = Refused(0x118);
    // COM's refusal stands although no step failed, so there is no step to lay it on.
    e.trial.call.failed_step = STEP_ALL_SUCCEEDED;
    all.push_back(e);

    e = Refused(0x119);
    // A success code, S_FALSE, while created stays false: success alone does not mean that an
    // object was made.
    e.trial.call.status = 1;
    all.push_back(e);

    e = Refused(0x11a);
    e.trial.call.failed_step = STEP_INTERFACE;
    // The step reports success but yields a null pointer, so step_status alone would not reveal
    // the failure.
    e.trial.call.step_status = 0;
    e.trial.call.step_null_pointer = true;
    all.push_back(e);

    e = Refused(0x11b);
    SetEnded(&e.trial.end, CALL_CRASHED, 42.25);
    // A call that did not return has no result, so the refusal that Refused filled in is emptied.
    // The server's facts stay, as they do not come from the trial.
    e.trial.call = TrialResult();
    SetOutput(&e.trial.end, u"filter says\r\nhello \x1b[31m", true);
    all.push_back(e);

    e = Refused(0x11c);
    SetEnded(&e.trial.end, CALL_CRASHED, 3);
    e.trial.end.bad_answer = true;
    e.trial.call = TrialResult();
    all.push_back(e);

    e = Refused(0x11d);
    SetEnded(&e.trial.end, CALL_EXITED, 4.5);
    e.trial.call = TrialResult();
    all.push_back(e);

    e = Refused(0x11e);
    SetEnded(&e.trial.end, CALL_TIMED_OUT, 10000.125);
    e.trial.call = TrialResult();
    all.push_back(e);

    // Not tried: a property that could not be read, one that is no text, and a reading that crashed.
    e = Refused(0x120);
    SetNotRead(&e.reading.media_format, 0x51580006, 0);
    e.tried = false;
    e.trial = CreationTrial();
    e.server = ServerFacts();
    all.push_back(e);

    e = Refused(0x121);
    SetNotRead(&e.reading.media_format, 0, 5);
    e.tried = false;
    e.trial = CreationTrial();
    e.server = ServerFacts();
    all.push_back(e);

    // Begun from an empty record and not from Refused: the reading itself crashed, so not even the
    // identifier is known, and the output belongs to read_end.
    e = EncoderRecord();
    SetEnded(&e.read_end, CALL_CRASHED, 0.5);
    SetOutput(&e.read_end, u"registry library crashed", false);
    all.push_back(e);

    // A value that names two formats matches no row; it was created under the component's own class.
    e = Refused(0x123);
    SetText(&e.reading.media_format, u"mp3,wav");
    SetOutput(&e.trial.end, u"created\n", false);
    e.trial.call.status = 0;
    e.trial.call.created = true;
    e.server.threading_model_truncated = true;
    // The accented letter is one UTF-16 unit and the emoji a surrogate pair, so this text fills 12
    // units and its terminator.
    Copy(u"Apart\u00e9ment\U0001F600", e.server.threading_model);
    e.server.expanded = u"C:\\a\nb\u0085.dll";
    all.push_back(e);

    // Decided last, when each record is complete, and by the probe's own DecideCause: a change of
    // its rules shows in the golden files too.
    for (EncoderRecord &encoder : all)
        encoder.cause = DecideCause(encoder.server, encoder.trial);
    return all;
}

inline std::vector<DecoderRecord> Decoders()
{
    std::vector<DecoderRecord> all(5);
    for (size_t i = 0; i < all.size(); ++i)
    {
        SetEnded(&all[i].end, CALL_RETURNED, 0.25);
        all[i].reading.identifier = Guid(0x200 + static_cast<UINT32>(i));
        SetNotRead(&all[i].reading.media_format_ex, 0x51580006, 0);
    }
    SetText(&all[0].reading.media_format, u"mp3,wav");
    SetText(&all[0].reading.media_format_ex, u"flac");
    SetText(&all[1].reading.media_format, u"wav");
    SetEnded(&all[2].end, CALL_CRASHED, 7);
    // Must follow the loop above, as it also wipes the identifier and the second reading set
    // there: a crashed reading leaves nothing.
    all[2].reading = ComponentReading();
    SetOutput(&all[2].end, u"oops", false);
    SetText(&all[3].reading.media_format, u"mp3");
    SetNotRead(&all[3].reading.media_format_ex, 0, 5);
    // Line breaks, terminal control sequences in both their forms, characters beyond ASCII, quotes
    // and a backslash: each renderer has to get these out without breaking its own format.
    SetText(&all[4].reading.media_format, u"fl\nac\x1b[2J\u009b" u"0m \u00e9\u20ac\U0001F600 \"q\" \\");
    SetOutput(&all[4].end, u"decoder wrote this", false);
    return all;
}

struct Report
{
    ProbeReport report = {};      // explained
    ProbeReport unexplained = {}; // the listings alone, both broken
    ProbeReport broken = {};      // explained, but neither category enumerated
    // These own the records that report points into, so they must outlive its use and must not
    // grow once the constructor has run. A copied Report would still point into the original's
    // vectors.
    std::vector<DecoderRecord> decoders = Decoders();
    std::vector<EncoderRecord> encoders = Encoders();

    explicit Report(bool isolated)
    {
        for (ProbeReport *each : {&report, &unexplained, &broken})
        {
            each->isolated = isolated;
            SetListing(&each->playback, PROBE_LISTING_PLAYBACK);
            SetListing(&each->encoder, PROBE_LISTING_ENCODER);
            SetCategory(&each->decoders, PROBE_LISTING_PLAYBACK);
            SetCategory(&each->encoders, PROBE_LISTING_ENCODER);
        }

        SetList(&report.playback, u"mp3,wav,flac,fl\nac", 3.125);
        SetOutput(&report.playback.end, u"ALSA lib pcm.c:8675: unknown PCM\n", true);
        SetEnded(&report.encoder.end, CALL_CRASHED, 12.5);
        report.encoder.call.milliseconds = 12.5;
        SetOutput(&report.encoder.end, u"a filter wrote on stdout", false);
        report.explained = true;
        SetEnded(&report.decoders.end, CALL_RETURNED, 0.5);
        SetOutput(&report.decoders.end, u"enumeration says hi", false);
        report.decoders.count = static_cast<UINT32>(decoders.size());
        report.decoders.walked = report.decoders.count;
        Copy(u"mp3,wav,flac", report.decoders.recreated);
        // Both lists exist, and they differ: the recreated one lacks the entry "fl\nac" of the
        // playback listing. The encoders stay not comparable, as their listing crashed.
        report.decoders.comparable = true;
        report.decoders.agrees = false;
        SetEnded(&report.encoders.end, CALL_RETURNED, 0.5);
        // Two more than were walked, so that the report also shows an enumeration whose count and
        // walk disagree.
        report.encoders.count = static_cast<UINT32>(encoders.size()) + 2;
        report.encoders.walked = static_cast<UINT32>(encoders.size());
        Copy(u"mp3", report.encoders.recreated);
        report.decoder_records = decoders.data();
        report.encoder_records = encoders.data();

        unexplained.playback.end.outcome = CALL_RETURNED;
        // The HRESULT 0x80004005, a general failure, written as the signed number it is in 32
        // bits.
        unexplained.playback.call.result = -2147467259;
        unexplained.playback.call.fault = LISTING_FAULT_WROTE_ON_FAILURE;
        SetEnded(&unexplained.encoder.end, CALL_TIMED_OUT, 10000.5);
        unexplained.encoder.call.milliseconds = 10000.5;

        SetList(&broken.playback, u"", 0.75);
        SetList(&broken.encoder, u"wma", 0.875);
        broken.encoder.call.result = 0;
        broken.explained = true;
        // The two enumerations fail differently: the decoders' call exited before it returned,
        // while the encoders' returned with a result that is a failure.
        SetEnded(&broken.decoders.end, CALL_EXITED, 2);
        SetEnded(&broken.encoders.end, CALL_RETURNED, 2);
        broken.encoders.enumeration_result = 0x51580001;
    }
};

} // namespace golden

#endif
