#include "scenario/probe_scenario.h"

#include <string.h>

#include "records/probe_causes.h"
#include "text/probe_text.h"
#include "records/probe_words.h"

/* The kit's storage, as its stand-ins read it (standins/qxintrfu, standins/filters). */
static const char registry_root[] = "HKEY_LOCAL_MACHINE\\Software\\QXIntrfu Stand-in";
static const char filters_root[] = "HKEY_LOCAL_MACHINE\\Software\\Pellorvane Test Filters";
static const char filters_classes[] = "HKEY_LOCAL_MACHINE\\Software\\Pellorvane Test Filters\\Classes";

/* The stand-in's own code for a property a component does not have: such a read needs no value written. */
static const LONG standin_no_property = 0x51580006;
static const DWORD access_violation = 0xC0000005;

/* tagQXVALUETYPE as the stand-in reports each registry kind. */
enum
{
    TYPE_OTHER = 0,
    TYPE_NUMBER = 1,
    TYPE_TEXT = 2,
    TYPE_BYTES = 3,
    TYPE_TEXT_LIST = 4,
    TYPE_EXPANDABLE_TEXT = 5,
    TYPE_NUMBER64 = 6,
};

static void Line(FILE *out, const char *text)
{
    fputs(text, out);
    fputs("\r\n", out);
}

static void WriteAscii(FILE *out, LPCWSTR text)
{
    WriteUtf8(out, text, TextLength(text));
}

static void WriteHexCode(FILE *out, unsigned long code)
{
    fprintf(out, "0x%08lX", code & 0xffffffffUL);
}

/* "E_FAIL (0x80004005)", or the code alone when it has no name: for a reader, never for the stand-ins. */
static void WriteHresult(FILE *out, HRESULT code)
{
    const char *name = HresultName(code);
    if (name)
        fprintf(out, "%s (", name);
    WriteHexCode(out, static_cast<unsigned long>(code));
    if (name)
        fputc(')', out);
}

static void WriteDwordValue(FILE *out, const char *name, LPCWSTR property, unsigned long value)
{
    fprintf(out, "\"%s", name);
    if (property)
    {
        fputc(' ', out);
        WriteAscii(out, property);
    }
    fprintf(out, "\"=dword:%08lx\r\n", value & 0xffffffffUL);
}

static void WriteKey(FILE *out, const char *root, LPCWSTR category, const GUID *identifier)
{
    fprintf(out, "[%s", root);
    if (category)
    {
        fputc('\\', out);
        WriteAscii(out, category);
    }
    if (identifier)
    {
        char text[GUID_TEXT_CHARS];
        FormatGuid(*identifier, text);
        fprintf(out, "\\%s", text);
    }
    Line(out, "]");
}

/* ---- Property values ---- */

static bool IsPrintableAscii(unsigned unit)
{
    return unit >= 0x20 && unit <= 0x7e;
}

/* A text the quoted form carries unchanged: printable ASCII, nothing to escape, one terminator at the end. */
static bool IsPlainText(const BYTE *bytes, UINT32 size)
{
    if (size < 2 || size % 2)
        return false;
    for (UINT32 i = 0; i + 2 < size; i += 2)
        if (bytes[i + 1] != 0 || !IsPrintableAscii(bytes[i]) || bytes[i] == '"' || bytes[i] == '\\')
            return false;
    return bytes[size - 2] == 0 && bytes[size - 1] == 0;
}

/* reg export ends a hex line once it reaches this column, and starts the next two spaces in. */
enum { HEX_LINE_END = 77, HEX_LINE_INDENT = 2 };

/* "hex(N):" and the bytes, wrapped where reg export wraps them; column is where "hex" starts. */
static void WriteHexBytes(FILE *out, const char *kind, size_t column, const BYTE *bytes, UINT32 size)
{
    fprintf(out, "%s:", kind);
    column += strlen(kind) + 1;
    for (UINT32 i = 0; i < size; ++i)
    {
        fprintf(out, "%02x", bytes[i]);
        if (i + 1 == size)
            break;
        fputc(',', out);
        column += 3;
        if (column >= HEX_LINE_END)
        {
            fputs("\\\r\n  ", out);
            column = HEX_LINE_INDENT;
        }
    }
    fputs("\r\n", out);
}

static unsigned UnitAt(const BYTE *bytes, UINT32 index)
{
    return bytes[2 * index] | static_cast<unsigned>(bytes[2 * index + 1]) << 8;
}

/*
 * What bytes written as hex hold, for a reader: the UTF-16 text the
 * library hands out, quoted, with \" \\ \0 and \uXXXX for anything but
 * printable ASCII, so that the file stays ASCII; the zero units that end
 * it are counted, not shown.
 */
static void WriteDecodedComment(FILE *out, LPCWSTR property, const BYTE *bytes, UINT32 size)
{
    fputs("; ", out);
    WriteAscii(out, property);
    fputs(" as text: \"", out);
    UINT32 units = size / 2, text_units = units;
    while (text_units > 0 && UnitAt(bytes, text_units - 1) == 0)
        --text_units;
    for (UINT32 i = 0; i < text_units; ++i)
    {
        unsigned unit = UnitAt(bytes, i);
        if (unit == '"' || unit == '\\')
            fprintf(out, "\\%c", static_cast<char>(unit));
        else if (unit == 0)
            fputs("\\0", out);
        else if (IsPrintableAscii(unit))
            fputc(static_cast<int>(unit), out);
        else
            fprintf(out, "\\u%04X", unit);
    }
    fputc('"', out);
    UINT32 zeros = units - text_units;
    if (zeros == 0)
        fputs(" without a terminator", out);
    else if (zeros > 1)
        fprintf(out, " and %lu zero units", static_cast<unsigned long>(zeros));
    if (size % 2)
        fprintf(out, " and the byte %02x", bytes[size - 1]);
    fputs("\r\n", out);
}

/*
 * One property read: a plain text quoted, a number, bytes or a 64-bit
 * number in their registry kind; anything else as bytes with the type
 * given beside them, which the stand-in hands out byte for byte.  (The
 * text kinds' hex forms are not used: reg import of a file that is not
 * UTF-16 takes their bytes as characters of the code page.)  A failed read
 * is its injected result.  What the read reported in *written is given
 * beside the value when the value's size does not say it.
 */
static void WriteProperty(FILE *out, LPCWSTR property, const PropertyReading &reading)
{
    if (reading.result != 0)
    {
        if (reading.result == standin_no_property && reading.type == 0 && reading.written == 0)
            return;
        WriteDwordValue(out, "Stand-in Result", property, static_cast<unsigned long>(reading.result));
        if (reading.type != 0)
            WriteDwordValue(out, "Stand-in Type", property, static_cast<unsigned long>(reading.type));
        if (reading.written != 0)
            WriteDwordValue(out, "Stand-in Written", property, reading.written);
        return;
    }

    const BYTE *bytes = reinterpret_cast<const BYTE *>(reading.value);
    const UINT32 buffer_bytes = VALUE_BUFFER_BYTES;
    UINT32 size = reading.written < buffer_bytes ? reading.written : buffer_bytes;

    const char *kind = NULL;
    unsigned long type = static_cast<unsigned long>(reading.type);
    switch (type)
    {
    case TYPE_TEXT: kind = IsPlainText(bytes, size) ? "text" : NULL; break;
    case TYPE_NUMBER: kind = size == 4 ? "dword" : NULL; break;
    case TYPE_BYTES: kind = "hex"; break;
    case TYPE_NUMBER64: kind = size == 8 ? "hex(b)" : NULL; break;
    case TYPE_OTHER: kind = "hex(0)"; break;
    }
    bool as_hex = !(kind && (type == TYPE_TEXT || type == TYPE_NUMBER));
    if (as_hex && !(kind && type == TYPE_NUMBER64))
        WriteDecodedComment(out, property, bytes, size);
    fputc('"', out);
    WriteAscii(out, property);
    fputs("\"=", out);
    if (kind && type == TYPE_TEXT)
    {
        fputc('"', out);
        for (UINT32 i = 0; i + 2 < size; i += 2)
            fputc(bytes[i], out);
        fputs("\"\r\n", out);
    }
    else if (kind && type == TYPE_NUMBER)
        fprintf(out, "dword:%02x%02x%02x%02x\r\n", bytes[3], bytes[2], bytes[1], bytes[0]);
    else
        WriteHexBytes(out, kind ? kind : "hex", TextLength(property) + 3, bytes, size);
    if (!kind)
        WriteDwordValue(out, "Stand-in Type", property, type);
    if (size != reading.written)
        WriteDwordValue(out, "Stand-in Written", property, reading.written);
}

/* ---- How a call ended, in a comment ---- */

static void WriteEnd(FILE *out, const CallEnd &end)
{
    switch (end.outcome)
    {
    case CALL_RETURNED:
        fputs("returned", out);
        break;
    case CALL_CRASHED:
        fputs("crashed with exception ", out);
        WriteHexCode(out, end.exception);
        break;
    case CALL_EXITED:
        fprintf(out, "ended its process with exit code %lu", static_cast<unsigned long>(end.exit_code));
        break;
    case CALL_TIMED_OUT:
        fputs("did not return in time", out);
        break;
    case CALL_BROKE_CHANNEL:
        fputs("broke the probe's channel to its child process", out);
        break;
    }
}

static void WriteUnreproduced(FILE *out, const char *what, const CallEnd &end)
{
    fprintf(out, "; %s ", what);
    WriteEnd(out, end);
    Line(out, ": the replay cannot do that, so it is left out here.");
}

/* ---- Categories and components ---- */

static void WriteCategory(FILE *out, const CategoryRecord &category)
{
    fprintf(out, "\r\n; %s\r\n", CategoryTitle(category.kind));
    WriteKey(out, registry_root, CategoryName(category.kind), NULL);
    if (category.end.outcome != CALL_RETURNED)
    {
        WriteUnreproduced(out, "The enumeration", category.end);
        return;
    }
    if (category.enumeration_result != 0)
    {
        fputs("; The enumeration failed with ", out);
        WriteHresult(out, static_cast<HRESULT>(category.enumeration_result));
        Line(out, ".");
        WriteDwordValue(out, "Stand-in Count Result", NULL, static_cast<unsigned long>(category.enumeration_result));
    }
    else if (category.walked < category.count)
        fprintf(out, "; %lu of %lu components: the enumeration changed while they were read.\r\n",
                static_cast<unsigned long>(category.walked), static_cast<unsigned long>(category.count));
}

static void WriteComponentKey(FILE *out, const CategoryRecord &category, const ComponentReading &reading,
                              UINT32 index)
{
    fputs("\r\n", out);
    WriteKey(out, registry_root, CategoryName(category.kind), &reading.identifier);
    WriteDwordValue(out, "Stand-in Order", NULL, index + 1);
}

static void WriteDecoders(FILE *out, const ProbeReport &report)
{
    WriteCategory(out, report.decoders);
    for (UINT32 i = 0; report.decoder_records && i < report.decoders.walked; ++i)
    {
        const DecoderRecord &decoder = report.decoder_records[i];
        WriteComponentKey(out, report.decoders, decoder.reading, i);
        if (decoder.end.outcome != CALL_RETURNED)
        {
            WriteUnreproduced(out, "Reading its properties", decoder.end);
            continue;
        }
        WriteProperty(out, media_format_property, decoder.reading.media_format);
        WriteProperty(out, media_format_ex_property, decoder.reading.media_format_ex);
    }
}

/* What a creation that returned without a filter answered, after a cause code. */
static void WriteTrialCode(FILE *out, const CreationTrial &trial)
{
    if (trial.end.outcome != CALL_RETURNED || trial.call.created)
        return;
    fputs(": ", out);
    WriteHresult(out, trial.call.status);
}

static void WriteEncoders(FILE *out, const ProbeReport &report)
{
    WriteCategory(out, report.encoders);
    for (UINT32 i = 0; report.encoder_records && i < report.encoders.walked; ++i)
    {
        const EncoderRecord &encoder = report.encoder_records[i];
        WriteComponentKey(out, report.encoders, encoder.reading, i);
        if (encoder.read_end.outcome != CALL_RETURNED)
        {
            WriteUnreproduced(out, "Reading its property", encoder.read_end);
            continue;
        }
        WriteProperty(out, media_format_property, encoder.reading.media_format);
        if (encoder.tried)
        {
            char clsid[GUID_TEXT_CHARS];
            FormatGuid(encoder.trial.clsid, clsid);
            fprintf(out, "; Its filter class %s: %s", clsid, CauseCode(encoder.cause));
            WriteTrialCode(out, encoder.trial);
            Line(out, ".");
        }
    }
}

/* ---- Encoder classes ---- */

static bool IsSameGuid(const GUID &a, const GUID &b)
{
    const BYTE *x = reinterpret_cast<const BYTE *>(&a);
    const BYTE *y = reinterpret_cast<const BYTE *>(&b);
    for (size_t i = 0; i < sizeof(GUID); ++i)
        if (x[i] != y[i])
            return false;
    return true;
}

/* The first encoder that tried clsid before encoders[index], or NULL. */
static const EncoderRecord *EarlierTrialOf(const ProbeReport &report, UINT32 index)
{
    for (UINT32 i = 0; i < index; ++i)
        if (report.encoder_records[i].tried &&
            IsSameGuid(report.encoder_records[i].trial.clsid, report.encoder_records[index].trial.clsid))
            return &report.encoder_records[i];
    return NULL;
}

/*
 * The class as the test filters are to create it.  A class that COM did not
 * find is left unregistered; every other outcome is a kind of the filters.
 */
/* E_FAIL: what a filter that the replay cannot reproduce gives instead. */
static const unsigned long replay_failure = 0x80004005UL;

static void WriteClass(FILE *out, const EncoderRecord &encoder)
{
    const CreationTrial &trial = encoder.trial;
    char clsid[GUID_TEXT_CHARS];
    FormatGuid(trial.clsid, clsid);
    bool returned = trial.end.outcome == CALL_RETURNED;
    if (returned && !trial.call.created && trial.call.status == REGDB_E_CLASSNOTREG)
    {
        fprintf(out, "\r\n; %s is not registered (%s).\r\n", clsid, CauseCode(encoder.cause));
        return;
    }
    fprintf(out, "\r\n; %s: %s", clsid, CauseCode(encoder.cause));
    WriteTrialCode(out, trial);
    fprintf(out, ".\r\n[%s\\%s]\r\n", filters_classes, clsid);
    if (trial.end.outcome == CALL_BROKE_CHANNEL)
    {
        Line(out, "; Creating it broke the probe's channel to its child process, which the replay cannot do: "
                  "its filter fails here.");
        Line(out, "\"Stand-in Kind\"=\"failing\"");
        WriteDwordValue(out, "Stand-in Result", NULL, replay_failure);
        return;
    }
    if (!returned)
    {
        static const char *const kinds[] = {"filter", "crash", "exit", "hang"};
        fprintf(out, "\"Stand-in Kind\"=\"%s\"\r\n", kinds[trial.end.outcome]);
        if (trial.end.outcome == CALL_CRASHED && trial.end.exception != access_violation)
            WriteDwordValue(out, "Stand-in Exception", NULL, trial.end.exception);
        if (trial.end.outcome == CALL_EXITED)
            WriteDwordValue(out, "Stand-in Exit Code", NULL, trial.end.exit_code);
        return;
    }
    if (trial.call.created && trial.call.refused_filter)
        Line(out, "\"Stand-in Kind\"=\"not-a-filter\"");
    else if (trial.call.created)
        Line(out, "\"Stand-in Kind\"=\"filter\"");
    else if (encoder.cause == CAUSE_NO_IBASEFILTER && trial.call.status == E_NOINTERFACE)
        Line(out, "\"Stand-in Kind\"=\"unknown-only\"");
    else
    {
        Line(out, "\"Stand-in Kind\"=\"failing\"");
        WriteDwordValue(out, "Stand-in Result", NULL, static_cast<unsigned long>(trial.call.status));
    }
}

static void WriteClasses(FILE *out, const ProbeReport &report)
{
    fputs("\r\n; The encoders' filter classes, created by PellorvaneTestFilters.dll; regsvr32\r\n"
          "; registers exactly these.\r\n",
          out);
    fprintf(out, "[%s]\r\n", filters_classes);
    for (UINT32 i = 0; report.encoder_records && i < report.encoders.walked; ++i)
    {
        const EncoderRecord &encoder = report.encoder_records[i];
        if (!encoder.tried || EarlierTrialOf(report, i))
            continue;
        WriteClass(out, encoder);
    }
}

void WriteScenarioRegistry(FILE *out, const ProbeReport &report)
{
    Line(out, "Windows Registry Editor Version 5.00");
    Line(out, "");
    Line(out, "; A machine as pellorvane-probe --scenario found it.  Replay it with the test");
    Line(out, "; kit: reg import FILE.reg /reg:32, then regsvr32 /s bin\\PellorvaneTestFilters.dll.");
    Line(out, "; It replaces the stand-in's whole registry and the test filters' classes.");
    fprintf(out, "[-%s]\r\n[-%s]\r\n[%s]\r\n", registry_root, filters_root, registry_root);
    WriteDecoders(out, report);
    WriteEncoders(out, report);
    WriteClasses(out, report);
}

/* ---- The lists ---- */

static void WriteListing(FILE *out, const ListingRecord &listing)
{
    const ListingResult &call = listing.call;
    if (listing.end.outcome == CALL_RETURNED && call.result == 0 && call.has_list && call.fault == LISTING_FAULT_NONE)
    {
        fprintf(out, "%s: ", ListingKey(listing.kind));
        WriteUtf8(out, call.list, call.length);
        fputc('\n', out);
        return;
    }
    fprintf(out, "%s failed: ", ListingKey(listing.kind));
    if (listing.end.outcome != CALL_RETURNED)
        WriteEnd(out, listing.end);
    else if (call.result != 0)
    {
        fputs("result ", out);
        WriteHexCode(out, static_cast<unsigned long>(call.result));
        if (call.fault == LISTING_FAULT_WROTE_ON_FAILURE)
            fputs(", and it wrote a list", out);
    }
    else if (call.fault == LISTING_FAULT_NO_LIST)
        fputs("result 0 without a list", out);
    else
        fprintf(out, "a list without a terminator in %d units", FORMAT_LIST_CHARS);
    fputc('\n', out);
}

void WriteScenarioLists(FILE *out, const ProbeReport &report)
{
    WriteListing(out, report.playback);
    WriteListing(out, report.encoder);
}
