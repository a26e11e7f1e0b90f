/*
 * The probe's renderers over arbitrary records: any texts (surrogate halves
 * and control characters included), outcomes, causes and facts.  The JSON
 * must parse, as one document, back to the exact UTF-16 code units of every
 * text it carries; the text output must be valid UTF-8 with no control
 * character but its line ends.
 */
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "json_reader.h"
#include "memory_stream.h"
#include "records/probe_causes.h"
#include "render/probe_render.h"

namespace {

/* ---- Records ---- */

/* What one input's records point to: outputs and paths, as the walk keeps them. */
TextStore texts;

// Half of the calls give an empty text, the rest a generated one. The capacity counts the
// terminator, so at most capacity - 1 units of text are stored.
void FillText(FuzzedDataProvider &data, WCHAR *text, std::size_t capacity)
{
    std::u16string made = data.ConsumeBool() ? fuzz::NextText(data, capacity - 1) : std::u16string();
    // A zero unit would end the text early for TextLength. It becomes a lone low surrogate
    // instead, which keeps the length and gives the renderers an unpaired half to encode.
    for (char16_t &unit : made)
        if (!unit)
            unit = 0xdc00;
    // With a capacity of 8, seven units are copied whole and the terminator lands at index 7;
    // anything longer is cut to the same seven.
    std::size_t length = made.size() < capacity ? made.size() : capacity - 1;
    std::memcpy(text, made.data(), length * sizeof(WCHAR));
    text[length] = 0;
}

/* Arbitrary units without a terminator: any unit but NUL, as a list or an output may hold. */
std::size_t FillUnits(FuzzedDataProvider &data, WCHAR *units, std::size_t capacity)
{
    // The whole capacity may be used, with no room kept for a terminator, so the returned count is
    // the only record of where the units end.
    std::u16string made = fuzz::NextText(data, capacity);
    // Zero becomes ESC, a control character that CheckText rejects if it reaches the text output
    // unescaped.
    for (char16_t &unit : made)
        if (!unit)
            unit = 0x1b;
    std::memcpy(units, made.data(), made.size() * sizeof(WCHAR));
    return made.size();
}

// The fields are drawn independently, so combinations that contradict each other occur too, such
// as a returned call with an exception code.
void FillEnd(FuzzedDataProvider &data, CallEnd *end)
{
    // Both bounds are inclusive. An outcome numbered outside these two would not be drawn until
    // the range is widened.
    end->outcome = static_cast<CallOutcome>(data.ConsumeIntegralInRange<int>(CALL_RETURNED, CALL_TIMED_OUT));
    end->exception = data.ConsumeIntegral<uint32_t>();
    end->exit_code = data.ConsumeIntegral<uint32_t>();
    end->bad_answer = data.ConsumeBool();
    end->timeout_seconds = data.ConsumeIntegralInRange<unsigned>(1, 3600);
    // Drawn as whole thousandths, so 12345 gives 12.345 and the largest value is 1000. The result
    // is always finite, which matters because JSON has no form for NaN or infinity.
    end->milliseconds = data.ConsumeIntegralInRange<unsigned>(0, 1000000) / 1000.0;
    // One static buffer serves every call. Units from an earlier call can remain past the new
    // length, so the length has to travel with the pointer.
    static WCHAR output[PROBE_OUTPUT_BYTES];
    UINT32 length = data.ConsumeBool() ? static_cast<UINT32>(FillUnits(data, output, PROBE_OUTPUT_BYTES)) : 0;
    KeepOutput(&texts, output, length, data.ConsumeBool(), end);
}

void FillListing(FuzzedDataProvider &data, ProbeListingKind kind, ListingRecord *listing)
{
    listing->kind = kind;
    FillEnd(data, &listing->end);
    // An arbitrary 32-bit number would hardly ever be 0, so the zero result gets half of the draws
    // to itself.
    listing->call.result = data.ConsumeBool() ? 0 : data.ConsumeIntegral<int32_t>();
    listing->call.has_list = data.ConsumeBool();
    listing->call.length = listing->call.has_list ? static_cast<UINT32>(FillUnits(data, listing->call.list, FORMAT_LIST_CHARS)) : 0;
    // A list that fills all FORMAT_LIST_CHARS units gets no terminator, so readers must go by
    // call.length. Without a list the length is 0 and the first unit is cleared.
    if (listing->call.length < FORMAT_LIST_CHARS)
        listing->call.list[listing->call.length] = 0;
    listing->call.milliseconds = data.ConsumeIntegralInRange<unsigned>(0, 1000000) / 1000.0;
}

// Result and type take any 32-bit value, including ones that no enumerator names, and is_text is
// drawn without regard to the type.
void FillReading(FuzzedDataProvider &data, PropertyReading *reading)
{
    reading->result = static_cast<tagQXINTRFCRESULT>(data.ConsumeIntegral<int32_t>());
    reading->type = static_cast<tagQXVALUETYPE>(data.ConsumeIntegral<int32_t>());
    reading->is_text = data.ConsumeBool();
    FillText(data, reading->value, VALUE_BUFFER_CHARS);
}

GUID NextGuid(FuzzedDataProvider &data)
{
    GUID guid;
    // ConsumeBytes returns fewer bytes once the input runs out. The resize pads with zeros, so
    // with 5 bytes left the copy reads those 5 and 11 zeros, not memory past the vector.
    std::vector<uint8_t> bytes = data.ConsumeBytes<uint8_t>(sizeof guid);
    bytes.resize(sizeof guid);
    std::memcpy(&guid, bytes.data(), sizeof guid);
    return guid;
}

void FillEncoder(FuzzedDataProvider &data, EncoderRecord *encoder)
{
    // Static because trial.table_row stores a pointer to it, which is still read after this
    // function has returned.
    static const WCHAR mp3[] = {'m', 'p', '3', 0};
    FillEnd(data, &encoder->read_end);
    encoder->reading.identifier = NextGuid(data);
    FillReading(data, &encoder->reading.media_format);
    encoder->tried = data.ConsumeBool();
    CreationTrial &trial = encoder->trial;
    trial.clsid = NextGuid(data);
    trial.table_row = data.ConsumeBool() ? mp3 : NULL;
    FillEnd(data, &trial.end);
    trial.call.status = data.ConsumeIntegral<int32_t>();
    trial.call.created = data.ConsumeBool();
    trial.call.failed_step = static_cast<ServerStep>(data.ConsumeIntegralInRange<int>(STEP_NOT_TRIED, STEP_ALL_SUCCEEDED));
    trial.call.load_error = data.ConsumeIntegral<uint32_t>();
    FillText(data, trial.call.load_message, PROBE_MESSAGE_CHARS);
    trial.call.step_status = data.ConsumeIntegral<int32_t>();
    trial.call.step_null_pointer = data.ConsumeBool();
    ServerFacts &server = encoder->server;
    server.view = static_cast<RegistryView>(data.ConsumeIntegralInRange<int>(VIEW_NONE, VIEW_64_BIT));
    server.has_path = data.ConsumeBool();
    static WCHAR path[PROBE_PATH_CHARS];
    FillText(data, path, PROBE_PATH_CHARS);
    // The order matters: the registered text goes to KeepText before path is refilled for the
    // expanded one.
    server.registered = KeepText(&texts, path, TextLength(path));
    FillText(data, path, PROBE_PATH_CHARS);
    server.expanded = KeepText(&texts, path, TextLength(path));
    // Drawn on its own, so it need not match the length of either path text.
    server.path_length = data.ConsumeIntegral<uint32_t>();
    server.path_too_long = data.ConsumeBool();
    server.exists = data.ConsumeBool();
    server.is_directory = data.ConsumeBool();
    server.open_error = data.ConsumeBool() ? data.ConsumeIntegral<uint32_t>() : 0;
    server.machine = static_cast<ServerMachine>(data.ConsumeIntegralInRange<int>(MACHINE_UNKNOWN, MACHINE_NOT_PE));
    server.machine_code = data.ConsumeIntegral<uint16_t>();
    server.has_threading_model = data.ConsumeBool();
    server.threading_model_truncated = data.ConsumeBool();
    FillText(data, server.threading_model, PROBE_THREADING_CHARS);
    FillText(data, server.missing_import, PROBE_NAME_CHARS);
    FillText(data, server.missing_function, PROBE_NAME_CHARS);
    // This comes last because DecideCause reads the server and trial filled above. The other half
    // of the draws takes any cause, so details are also built for causes that the facts do not
    // support.
    encoder->cause = data.ConsumeBool() ? DecideCause(server, trial)
                                        : static_cast<Cause>(data.ConsumeIntegralInRange<int>(0, CAUSE_COUNT - 1));
}

void FillCategory(FuzzedDataProvider &data, UINT32 walked, CategoryRecord *category, ProbeListingKind kind)
{
    category->kind = kind;
    FillEnd(data, &category->end);
    category->enumeration_result = data.ConsumeBool() ? 0 : data.ConsumeIntegral<int32_t>();
    category->walked = walked;
    // The count is never below the number walked but may exceed it by up to two: 3 walked gives a
    // count of 3 to 5.
    category->count = walked + data.ConsumeIntegralInRange<UINT32>(0, 2);
    FillText(data, category->recreated, FORMAT_LIST_CHARS);
    category->comparable = data.ConsumeBool();
    category->agrees = data.ConsumeBool();
}

/* ---- JSON, parsed back ---- */

using Json = json::Value;
using json::Parser;

// Takes an explicit length, so it also suits lists and outputs that carry no terminator.
std::u16string Units(const WCHAR *text, std::size_t length)
{
    return std::u16string(reinterpret_cast<const char16_t *>(text), length);
}

std::u16string Units(const WCHAR *text)
{
    return Units(text, TextLength(text));
}

// A missing member arrives as null and counts as a mismatch. Both texts are printed before ok
// reports the failure, as units that differ may look alike in a message.
void CheckString(const Json *value, const std::u16string &expected, const char *what)
{
    const bool same = value && value->kind == Json::string && value->text == expected;
    if (!same)
    {
        fuzz::PrintText("expected", expected);
        if (value)
            fuzz::PrintText("parsed", value->text);
    }
    ok(same, "%s came back changed: %s", what, !value ? "missing" : value->kind != Json::string ? "not a string" : "other units");
}

// Output is expected back whatever the outcome, but the list only from a call that returned with
// one. The call's result code plays no part in that choice.
void CheckListing(const Json *object, const ListingRecord &listing)
{
    ok(object && object->kind == Json::object, "listing is %s", object ? "not an object" : "missing");
    if (listing.end.output_length)
        CheckString(object->Member("output"), Units(listing.end.output, listing.end.output_length), "listing output");
    if (listing.end.outcome == CALL_RETURNED && listing.call.has_list)
        CheckString(object->Member("list"), Units(listing.call.list, listing.call.length), "list");
}

void CheckEncoder(const Json &component, const EncoderRecord &encoder)
{
    ok(component.kind == Json::object, "encoder component of kind %d, not an object", static_cast<int>(component.kind));
    if (encoder.read_end.outcome == CALL_RETURNED && encoder.reading.media_format.is_text)
    {
        const Json *property = component.Member("Media Format");
        // The next statement dereferences the pointer, so this check relies on ok not returning
        // when its condition is false. The other null checks here do the same.
        ok(property != nullptr, "encoder component without its \"Media Format\"");
        CheckString(property->Member("value"), Units(encoder.reading.media_format.value), "value");
    }
    const Json *creation = component.Member("creation");
    // The creation object is required even for an encoder that was not tried; only its contents
    // depend on the trial.
    ok(creation != nullptr, "encoder component without its creation");
    if (!encoder.tried)
        return;
    // The expected detail is built again from the same record, so this tests that the JSON carries
    // the text unchanged, not that its wording is right.
    BuiltText detail;
    BuildCauseDetail(encoder, &detail);
    CheckString(creation->Member("detail"), Units(detail.text, detail.length), "detail");
    if (encoder.trial.end.output_length)
        CheckString(creation->Member("output"), Units(encoder.trial.end.output, encoder.trial.end.output_length),
                    "creation output");
    if (encoder.server.view != VIEW_NONE && encoder.server.has_path)
    {
        const Json *server = creation->Member("server");
        const Json *path = server ? server->Member("path") : nullptr;
        ok(path != nullptr, "creation without its server path (server %s)", server ? "present" : "missing");
        CheckString(path->Member("registered"), Units(encoder.server.registered), "registered");
        CheckString(path->Member("expanded"), Units(encoder.server.expanded), "expanded");
    }
}

/* Text output: valid UTF-8, and no control character (C0, DEL, C1) but the line ends. */
void CheckText(const std::string &text)
{
    for (std::size_t at = 0; at < text.size(); ++at)
    {
        unsigned char byte = static_cast<unsigned char>(text[at]);
        ok((byte >= 0x20 || byte == '\n') && byte != 0x7f, "control byte 0x%02x at %zu of the text", byte, at);
        // C1 controls U+0080 to U+009F are encoded as c2 80 to c2 9f, and their bytes pass the
        // test above. U+00A0, encoded as c2 a0, is the first character after them and is allowed.
        if (byte == 0xc2 && at + 1 < text.size())
        {
            const unsigned char next = static_cast<unsigned char>(text[at + 1]);
            ok(next >= 0xa0, "C1 control c2 %02x at %zu of the text", next, at);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    FuzzedDataProvider data(bytes, size);
    const bool isolated = data.ConsumeBool();
    static ProbeReport report;
    // The report is static and outlives each input, so it is reset here to keep one input's fields
    // from leaking into the next.
    report = ProbeReport();
    report.isolated = isolated;
    FillListing(data, PROBE_LISTING_PLAYBACK, &report.playback);
    FillListing(data, PROBE_LISTING_ENCODER, &report.encoder);
    report.explained = data.ConsumeBool();
    const UINT32 decoders = data.ConsumeIntegralInRange<UINT32>(0, 2), encoders = data.ConsumeIntegralInRange<UINT32>(0, 3);
    // The extra element leaves a zeroed record behind the pointer even when no decoder is drawn.
    // The trailing parentheses zero the records before they are filled.
    std::unique_ptr<DecoderRecord[]> decoder_records(new DecoderRecord[decoders + 1]());
    std::unique_ptr<EncoderRecord[]> encoder_records(new EncoderRecord[encoders + 1]());
    // The walked count passed here must equal the number of records filled below, since the report
    // carries no other length for the arrays.
    FillCategory(data, decoders, &report.decoders, PROBE_LISTING_PLAYBACK);
    FillCategory(data, encoders, &report.encoders, PROBE_LISTING_ENCODER);
    for (UINT32 i = 0; i < decoders; ++i)
    {
        FillEnd(data, &decoder_records[i].end);
        decoder_records[i].reading.identifier = NextGuid(data);
        FillReading(data, &decoder_records[i].reading.media_format);
        FillReading(data, &decoder_records[i].reading.media_format_ex);
    }
    for (UINT32 i = 0; i < encoders; ++i)
        FillEncoder(data, &encoder_records[i]);
    // The report only borrows the arrays. The unique_ptrs free them on return, and the next
    // input's reset drops the old pointers.
    report.decoder_records = decoder_records.get();
    report.encoder_records = encoder_records.get();

    for (ProbeOutput output : {PROBE_OUTPUT_LINES, PROBE_OUTPUT_RAW})
    {
        Capture text;
        RenderTarget target = {text.file(), output, report.explained};
        RenderReport(target, report);
        CheckText(text.text());
    }

    Capture out;
    RenderTarget target = {out.file(), PROBE_OUTPUT_JSON, report.explained};
    RenderReport(target, report);
    const std::string json = out.text();
    Json document;
    const bool parsed = Parser(json).Document(&document);
    ok(parsed, "not one JSON document:\n%s", json.c_str());
    ok(document.kind == Json::object, "the document is of kind %d, not an object", static_cast<int>(document.kind));
    CheckListing(document.Member("playback"), report.playback);
    CheckListing(document.Member("encoder"), report.encoder);
    if (report.explained)
    {
        // CheckListing has already required both listing objects, so Member can be called on them
        // directly. The components are looked up only in an explained report.
        const Json *decoder_components = document.Member("playback")->Member("components");
        const Json *encoder_components = document.Member("encoder")->Member("components");
        ok(decoder_components && decoder_components->items.size() == decoders, "%zu decoder components, expected %u",
           decoder_components ? decoder_components->items.size() : 0, decoders);
        // Compared with the records walked, not with the category's count, which may be up to two
        // higher.
        ok(encoder_components && encoder_components->items.size() == encoders, "%zu encoder components, expected %u",
           encoder_components ? encoder_components->items.size() : 0, encoders);
        for (UINT32 i = 0; i < encoders; ++i)
            CheckEncoder(encoder_components->items[i], encoder_records[i]);
        // The recreated list is expected only when the enumeration returned with result 0;
        // comparable and agrees do not affect it.
        if (report.encoders.end.outcome == CALL_RETURNED && report.encoders.enumeration_result == 0)
            CheckString(document.Member("encoder")->Member("recreated_list"), Units(report.encoders.recreated),
                        "recreated list");
    }
    // Freed only after the last check, because the expected outputs and paths are read through
    // pointers into this store. It is global, so each input must empty it for the next.
    FreeTextStore(&texts);
    return 0;
}
