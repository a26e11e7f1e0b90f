// The scenario writer over a fixed report: every kind of property read and
// every creation outcome becomes the value the kit's stand-ins answer it
// with, the lists as a host prints them, and nothing of the machine's files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_stream.h"
#include "options/probe_options.h"
#include "options/probe_scenario_path.h"
#include "scenario/probe_scenario.h"

namespace
{

using Text = std::u16string;

// The two decoder identifiers differ in their last byte alone. AMachineWrittenWhole spells both
// out as text in its expected keys, ending in 0001 and 0002, so a change here has to be repeated
// there.
const GUID decoder_a = {0x4F2A9D60, 0x7E1B, 0x4C3D, {0x9A, 0x8B, 0x6C, 0x5D, 0x4E, 0x3F, 0x00, 0x01}};
const GUID decoder_b = {0x4F2A9D60, 0x7E1B, 0x4C3D, {0x9A, 0x8B, 0x6C, 0x5D, 0x4E, 0x3F, 0x00, 0x02}};
// Encoder() uses this as the filter class of the records whose format is "mp3", which lets two
// encoders with different identifiers share one class.
const GUID mp3_class = {0x8269AA62, 0x4083, 0x4039, {0xA9, 0x87, 0xAA, 0xFC, 0x46, 0xF5, 0x11, 0x32}};

// The number lands in the last byte, so Numbered(2) prints as
// {7A4C2E10-3B5D-4F61-8E92-A1B2C3D4E502}. The cast keeps the low eight bits, so 257 would give the
// same GUID as 1.
GUID Numbered(unsigned long n)
{
    return GUID{0x7A4C2E10, 0x3B5D, 0x4F61, {0x8E, 0x92, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, static_cast<unsigned char>(n)}};
}

// Writes the text and one terminating zero, which is why the loop runs up to and including size().
// Nothing checks the target's length: the caller must pass a buffer with room for size() + 1
// units.
void Copy(const Text &text, WCHAR *to)
{
    for (size_t i = 0; i <= text.size(); ++i)
        to[i] = i < text.size() ? text[i] : 0;
}

// A successful text read: result stays zero from the empty initializer, and written counts bytes
// with the terminator, so "mp3" gives (3 + 1) * 2 = 8. The cases below start from this and spoil
// one field at a time.
PropertyReading Read(const Text &text)
{
    PropertyReading reading = {};
    reading.type = QXVALUETYPE_TEXT;
    reading.is_text = true;
    Copy(text, reading.value);
    reading.written = static_cast<UINT32>((text.size() + 1) * 2);
    return reading;
}

// A read that failed with the one code for which the writer is expected to leave no line at all.
// Compare 0x51580007 further down, whose code, type and size are written out.
PropertyReading Absent()
{
    PropertyReading reading = {};
    reading.result = static_cast<tagQXINTRFCRESULT>(0x51580006);
    return reading;
}

// Only the line ends of the registry file are CRLF: compared with "\n".
std::string Lf(std::string text)
{
    // A carriage return goes only when a line feed follows it. A lone one stays in the result and
    // makes the comparison with the expected text fail.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    return out;
}

std::string Property(const PropertyReading &reading)
{
    DecoderRecord decoder = {};
    decoder.reading.identifier = decoder_a;
    decoder.reading.media_format = reading;
    decoder.reading.media_format_ex = Absent();
    ProbeReport report = {};
    report.decoders.kind = PROBE_LISTING_PLAYBACK;
    report.decoders.count = report.decoders.walked = 1;
    report.encoders.kind = PROBE_LISTING_ENCODER;
    report.decoder_records = &decoder;
    Capture out;
    WriteScenarioRegistry(out.file(), report);
    std::string text = Lf(out.text());
    const std::string order = "\"Stand-in Order\"=dword:00000001\n";
    size_t start = text.find(order);
    size_t end = text.find("\n; Encoders");
    EXPECT_NE(start, std::string::npos) << text;
    std::string lines = text.substr(start + order.size(), end - start - order.size());
    if (!lines.empty() && lines.back() == '\n')
        lines.pop_back();
    return lines;
}

#define TEXT_TYPE "\"Stand-in Type Media Format\"=dword:00000002"
// The comment before a value written as bytes: the text they hold.
#define AS_TEXT(text) "; Media Format as text: " text "\n"

TEST(ScenarioProperty, EachReadInTheFormThatGivesItBack)
{
    struct Case
    {
        const char *what;
        PropertyReading reading;
        const char *lines;
    };
    PropertyReading number = {};
    number.type = static_cast<tagQXVALUETYPE>(1);
    number.written = 4;
    number.value[0] = 7;
    number.value[1] = 0x1234;
    PropertyReading short_number = number;
    short_number.written = 3;
    PropertyReading bytes = {};
    bytes.type = static_cast<tagQXVALUETYPE>(3);
    bytes.written = 3;
    Copy(u"\x6261\x0063", bytes.value);
    PropertyReading long_number = number;
    long_number.written = 5;
    long_number.value[2] = 5;
    PropertyReading list = Read(Text(u"fl\0ac", 5));
    list.type = static_cast<tagQXVALUETYPE>(4);
    list.written = 14;
    PropertyReading unterminated = Read(u"ab");
    unterminated.written = 4;
    PropertyReading odd = Read(u"ab");
    odd.written = 3;
    PropertyReading strange_type = Read(u"a");
    strange_type.type = static_cast<tagQXVALUETYPE>(99);
    PropertyReading nothing = Read(u"");
    nothing.written = 0;
    PropertyReading too_small = {};
    too_small.result = static_cast<tagQXINTRFCRESULT>(0x51580007);
    too_small.type = QXVALUETYPE_TEXT;
    too_small.written = 2000;
    PropertyReading failed = {};
    failed.result = static_cast<tagQXINTRFCRESULT>(-1);
    PropertyReading claims_more = Read(u"mp3");
    claims_more.written = 5000;
    PropertyReading full = {};
    full.type = QXVALUETYPE_TEXT;
    full.written = VALUE_BUFFER_BYTES;
    for (int i = 0; i < VALUE_BUFFER_CHARS - 1; ++i)
        full.value[i] = 0xe9;
    const Case cases[] = {
        {"plain text", Read(u"mp3, wma,,wav ,"), "\"Media Format\"=\"mp3, wma,,wav ,\""},
        {"empty text", Read(u""), "\"Media Format\"=\"\""},
        {"spaces", Read(u"  "), "\"Media Format\"=\"  \""},
        {"a quote needs the bytes", Read(u"a\"b"),
         AS_TEXT("\"a\\\"b\"") "\"Media Format\"=hex:61,00,22,00,62,00,00,00\n" TEXT_TYPE},
        {"a backslash too", Read(u"\\"), AS_TEXT("\"\\\\\"") "\"Media Format\"=hex:5c,00,00,00\n" TEXT_TYPE},
        {"DEL too", Read(u"a\x7f"), AS_TEXT("\"a\\u007F\"") "\"Media Format\"=hex:61,00,7f,00,00,00\n" TEXT_TYPE},
        {"an unpaired surrogate, unchanged", Read(u"\xD800x"),
         AS_TEXT("\"\\uD800x\"") "\"Media Format\"=hex:00,d8,78,00,00,00\n" TEXT_TYPE},
        {"beyond ASCII", Read(u"\u00e9"), AS_TEXT("\"\\u00E9\"") "\"Media Format\"=hex:e9,00,00,00\n" TEXT_TYPE},
        {"a control character", Read(u"a\nb"),
         AS_TEXT("\"a\\u000Ab\"") "\"Media Format\"=hex:61,00,0a,00,62,00,00,00\n" TEXT_TYPE},
        {"a number", number, "\"Media Format\"=dword:12340007"},
        {"a number of three bytes: bytes with the type", short_number,
         AS_TEXT("\"\\u0007\" without a terminator and the byte 34")
         "\"Media Format\"=hex:07,00,34\n\"Stand-in Type Media Format\"=dword:00000001"},
        {"a number of five bytes: bytes with the type", long_number,
         AS_TEXT("\"\\u0007\\u1234\" without a terminator and the byte 05")
         "\"Media Format\"=hex:07,00,34,12,05\n\"Stand-in Type Media Format\"=dword:00000001"},
        {"bytes", bytes, AS_TEXT("\"\\u6261\" without a terminator and the byte 63") "\"Media Format\"=hex:61,62,63"},
        {"a list of texts", list,
         AS_TEXT("\"fl\\0ac\" and 2 zero units")
         "\"Media Format\"=hex:66,00,6c,00,00,00,61,00,63,00,00,00,00,00\n\"Stand-in Type Media Format\"=dword:00000004"},
        {"a text without its terminator: bytes with the type", unterminated,
         AS_TEXT("\"ab\" without a terminator")
         "\"Media Format\"=hex:61,00,62,00\n\"Stand-in Type Media Format\"=dword:00000002"},
        {"a text of an odd size", odd,
         AS_TEXT("\"a\" without a terminator and the byte 62")
         "\"Media Format\"=hex:61,00,62\n\"Stand-in Type Media Format\"=dword:00000002"},
        {"a type the registry has no kind for", strange_type,
         AS_TEXT("\"a\"") "\"Media Format\"=hex:61,00,00,00\n\"Stand-in Type Media Format\"=dword:00000063"},
        {"a text of no bytes", nothing,
         AS_TEXT("\"\" without a terminator") "\"Media Format\"=hex:\n\"Stand-in Type Media Format\"=dword:00000002"},
        {"too small: its code, type and size without a value", too_small,
         "\"Stand-in Result Media Format\"=dword:51580007\n\"Stand-in Type Media Format\"=dword:00000002\n"
         "\"Stand-in Written Media Format\"=dword:000007d0"},
        {"a failure that set nothing", failed, "\"Stand-in Result Media Format\"=dword:ffffffff"},
        {"the stand-in's own absence: nothing", Absent(), ""},
        {"a size beyond the buffer", claims_more,
         AS_TEXT("\"mp3\" and 509 zero units") "\"Media Format\"=hex:6d,00,70,00,33,00,00,00,"},
    };
    for (const Case &c : cases)
    {
        std::string got = Property(c.reading);
        if (c.reading.written == 5000)
        {
            // The whole buffer goes, and the size the read claimed beside it.
            EXPECT_NE(got.find("\"Stand-in Written Media Format\"=dword:00001388"), std::string::npos) << got;
            EXPECT_EQ(got.compare(0, strlen(c.lines), c.lines), 0) << c.what << ":\n" << got;
            continue;
        }
        EXPECT_EQ(got, c.lines) << c.what;
    }
    // 1024 bytes of text beyond ASCII, whole, wrapped where reg export wraps
    // them: a line ends with ",\" once it reaches column 77, and the next
    // starts two spaces in (20 bytes after "Media Format"=hex:, then 25).
    std::string got = Property(full);
    std::string comment = "; Media Format as text: \"";
    for (int i = 0; i < VALUE_BUFFER_CHARS - 1; ++i)
        comment += "\\u00E9";
    comment += "\"\n";
    ASSERT_EQ(got.compare(0, comment.size(), comment), 0) << got;
    std::string hex = got.substr(comment.size());
    std::string first = "\"Media Format\"=hex:";
    for (int i = 0; i < 10; ++i)
        first += "e9,00,";
    EXPECT_EQ(hex.compare(0, first.size() + 2, first + "\\\n"), 0) << hex;
    size_t at = first.size() + 2, lines = 0;
    while (hex.compare(at, 2, "  ") == 0)
    {
        size_t end = hex.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        std::string line = hex.substr(at, end - at);
        if (line.back() == '\\')
        {
            EXPECT_EQ(line.size(), 2u + 25 * 3 + 1) << line;
        }
        at = end + 1;
        ++lines;
    }
    // 1024 - 20 bytes make 40 lines of 25 and one of 4.
    EXPECT_EQ(lines, 41u) << hex;
    EXPECT_EQ(hex.substr(hex.size() - 11 - sizeof(TEXT_TYPE)), std::string("e9,00,00,00\n") + TEXT_TYPE) << hex;
}

EncoderRecord Encoder(unsigned long n, const Text &format, CallOutcome outcome, bool created, HRESULT status,
                      Cause cause)
{
    EncoderRecord encoder = {};
    encoder.reading.identifier = Numbered(n);
    encoder.reading.media_format = Read(format);
    SetReturnedHere(&encoder.read_end);
    encoder.tried = true;
    encoder.trial.clsid = format == u"mp3" ? mp3_class : encoder.reading.identifier;
    encoder.trial.end.outcome = outcome;
    encoder.trial.end.exception = 0xC0000005;
    encoder.trial.call.created = created;
    encoder.trial.call.status = status;
    encoder.cause = cause;
    // What only the machine knows: none of it may reach the scenario.
    encoder.server.registered = u"C:\\Users\\alice\\codecs\\enc.dll";
    encoder.server.expanded = u"C:\\Users\\alice\\codecs\\enc.dll";
    encoder.trial.end.output_length = 5;
    encoder.trial.end.output = u"alice";
    Copy(u"DESKTOP-ALICE", encoder.trial.call.load_message);
    return encoder;
}

struct Machine
{
    ProbeReport report = {};
    DecoderRecord decoders[2] = {};
    EncoderRecord encoders[10] = {};

    Machine()
    {
        report.playback.kind = PROBE_LISTING_PLAYBACK;
        report.encoder.kind = PROBE_LISTING_ENCODER;
        SetReturnedHere(&report.playback.end);
        report.playback.call.has_list = true;
        Copy(u"mp3,\xD800,\u00e9", report.playback.call.list);
        report.playback.call.length = 7;
        report.encoder.end.outcome = CALL_CRASHED;
        report.encoder.end.exception = 0xC0000005;
        report.explained = true;
        report.decoders.kind = PROBE_LISTING_PLAYBACK;
        report.encoders.kind = PROBE_LISTING_ENCODER;
        decoders[0].reading.identifier = decoder_a;
        decoders[0].reading.media_format = Read(u"mp3");
        decoders[0].reading.media_format_ex = Absent();
        decoders[1].reading.identifier = decoder_b;
        decoders[1].end.outcome = CALL_TIMED_OUT;
        report.decoders.count = report.decoders.walked = 2;
        report.decoder_records = decoders;
        encoders[0] = Encoder(1, u"mp3", CALL_RETURNED, true, S_OK, CAUSE_CREATED);
        encoders[1] = Encoder(2, u"aac", CALL_RETURNED, false, static_cast<HRESULT>(0x8007007E), CAUSE_SERVER_MISSING);
        encoders[2] = Encoder(3, u"ogg", CALL_RETURNED, false, REGDB_E_CLASSNOTREG, CAUSE_REGISTERED_64_BIT_ONLY);
        encoders[3] = Encoder(4, u"flac", CALL_RETURNED, false, E_NOINTERFACE, CAUSE_NO_IBASEFILTER);
        encoders[4] = Encoder(5, u"opus", CALL_CRASHED, false, S_OK, CAUSE_CRASHED);
        encoders[5] = Encoder(6, u"ape", CALL_CRASHED, false, S_OK, CAUSE_CRASHED);
        encoders[5].trial.end.exception = 0xE06D7363;
        encoders[6] = Encoder(7, u"tta", CALL_TIMED_OUT, false, S_OK, CAUSE_TIMED_OUT);
        encoders[7] = Encoder(8, u"wv", CALL_EXITED, false, S_OK, CAUSE_EXITED);
        encoders[7].trial.end.exit_code = 3;
        // mp3 again: its class was tried already and is written once.
        encoders[8] = Encoder(9, u"mp3", CALL_RETURNED, false, static_cast<HRESULT>(0x80004005), CAUSE_CREATION_FAILED);
        // Created with IBaseFilter, but the object refuses it when asked again.
        encoders[9] = Encoder(10, u"mka", CALL_RETURNED, true, S_OK, CAUSE_NOT_A_FILTER);
        encoders[9].trial.call.refused_filter = true;
        encoders[9].trial.call.requery_status = E_NOINTERFACE;
        report.encoders.count = report.encoders.walked = 10;
        report.encoder_records = encoders;
    }
};

// A call that broke the channel has no stand-in kind of its own: the replay says so, and the filter fails.
TEST(Scenario, AFilterThatBrokeTheChannelFailsInTheReplay)
{
    Machine machine;
    machine.encoders[6] = Encoder(7, u"tta", CALL_BROKE_CHANNEL, false, S_OK, CAUSE_BROKE_CHANNEL);
    Capture out;
    WriteScenarioRegistry(out.file(), machine.report);
    std::string got = Lf(out.text());
    EXPECT_NE(got.find("; {7A4C2E10-3B5D-4F61-8E92-A1B2C3D4E507}: broke-channel.\n"
                       "[HKEY_LOCAL_MACHINE\\Software\\Pellorvane Test Filters\\Classes\\"
                       "{7A4C2E10-3B5D-4F61-8E92-A1B2C3D4E507}]\n"
                       "; Creating it broke the probe's channel to its child process, which the replay cannot do: "
                       "its filter fails here.\n"
                       "\"Stand-in Kind\"=\"failing\"\n\"Stand-in Result\"=dword:80004005\n"),
              std::string::npos)
        << got;
}

TEST(Scenario, AMachineWrittenWhole)
{
    Machine machine;
    Capture out;
    WriteScenarioRegistry(out.file(), machine.report);
    std::string text = out.text();
    // CRLF throughout, ASCII only, and nothing of the user, the machine or a file.
    for (size_t i = 0; i < text.size(); ++i)
    {
        ASSERT_LT(static_cast<unsigned char>(text[i]), 0x80) << i;
        if (text[i] == '\n')
        {
            ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << i;
        }
    }
    for (const char *secret : {"alice", "ALICE", "Users", ".dll\\", "C:\\"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    const std::string expected =
        "Windows Registry Editor Version 5.00\n"
        "\n"
        "; A machine as pellorvane-probe --scenario found it.  Replay it with the test\n"
        "; kit: reg import FILE.reg /reg:32, then regsvr32 /s bin\\PellorvaneTestFilters.dll.\n"
        "; It replaces the stand-in's whole registry and the test filters' classes.\n"
        "[-HKEY_LOCAL_MACHINE\\Software\\QXIntrfu Stand-in]\n"
        "[-HKEY_LOCAL_MACHINE\\Software\\Pellorvane Test Filters]\n"
        "[HKEY_LOCAL_MACHINE\\Software\\QXIntrfu Stand-in]\n"
        "\n"
        "; Decoders\n"
        "[HKEY_LOCAL_MACHINE\\Software\\QXIntrfu Stand-in\\CATEGORY_Decoder_Unicode]\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\Software\\QXIntrfu Stand-in\\CATEGORY_Decoder_Unicode\\{4F2A9D60-7E1B-4C3D-9A8B-6C5D4E3F0001}]\n"
        "\"Stand-in Order\"=dword:00000001\n"
        "\"Media Format\"=\"mp3\"\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\Software\\QXIntrfu Stand-in\\CATEGORY_Decoder_Unicode\\{4F2A9D60-7E1B-4C3D-9A8B-6C5D4E3F0002}]\n"
        "\"Stand-in Order\"=dword:00000002\n"
        "; Reading its properties did not return in time: the replay cannot do that, so it is left out here.\n"
        "\n"
        "; Encoders\n"
        "[HKEY_LOCAL_MACHINE\\Software\\QXIntrfu Stand-in\\CATEGORY_Encoder_Unicode]\n";
    std::string got = Lf(text);
    ASSERT_EQ(got.substr(0, expected.size()), expected);
    const std::string classes_start = "\n; The encoders' filter classes";
    std::string classes = got.substr(got.find(classes_start));
    const std::string expected_classes =
        "\n; The encoders' filter classes, created by PellorvaneTestFilters.dll; regsvr32\n"
        "; registers exactly these.\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Pellorvane Test Filters\\Classes]\n"
        "\n"
        "; {8269AA62-4083-4039-A987-AAFC46F51132}: created.\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Pellorvane Test Filters\\Classes\\{8269AA62-4083-4039-A987-AAFC46F51132}]\n"
        "\"Stand-in Kind\"=\"filter\"\n"
        "\n"
        "; {7A4C2E10-3B5D-4F61-8E92-A1B2C3D4E502}: server-missing: HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) (0x8007007E).\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Pellorvane Test Filters\\Classes\\{7A4C2E10-3B5D-4F61-8E92-A1B2C3D4E502}]\n"
        "\"Stand-in Kind\"=\"failing\"\n"
        "\"Stand-in Result\"=dword:8007007e\n"
        "\n"
        "; {7A4C2E10-3B5D-4F61-8E92-A1B2C3D4E503} is not registered (registered-64-bit-only).\n"
        "\n"
        "; {7A4C2E10-3B5D-4F61-8E92-A1B2C3D4E504}: no-ibasefilter: E_NOINTERFACE (0x80004002).\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Pellorvane Test Filters\\Classes\\{7A4C2E10-3B5D-4F61-8E92-A1B2C3D4E504}]\n"
        "\"Stand-in Kind\"=\"unknown-only\"\n"
        "\n"
        "; {7A4C2E10-3B5D-4F61-8E92-A1B2C3D4E505}: crashed.\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Pellorvane Test Filters\\Classes\\{7A4C2E10-3B5D-4F61-8E92-A1B2C3D4E505}]\n"
        "\"Stand-in Kind\"=\"crash\"\n"
        "\n"
        "; {7A4C2E10-3B5D-4F61-8E92-A1B2C3D4E506}: crashed.\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Pellorvane Test Filters\\Classes\\{7A4C2E10-3B5D-4F61-8E92-A1B2C3D4E506}]\n"
        "\"Stand-in Kind\"=\"crash\"\n"
        "\"Stand-in Exception\"=dword:e06d7363\n"
        "\n"
        "; {7A4C2E10-3B5D-4F61-8E92-A1B2C3D4E507}: timed-out.\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Pellorvane Test Filters\\Classes\\{7A4C2E10-3B5D-4F61-8E92-A1B2C3D4E507}]\n"
        "\"Stand-in Kind\"=\"hang\"\n"
        "\n"
        "; {7A4C2E10-3B5D-4F61-8E92-A1B2C3D4E508}: exited.\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Pellorvane Test Filters\\Classes\\{7A4C2E10-3B5D-4F61-8E92-A1B2C3D4E508}]\n"
        "\"Stand-in Kind\"=\"exit\"\n"
        "\"Stand-in Exit Code\"=dword:00000003\n"
        "\n"
        "; {7A4C2E10-3B5D-4F61-8E92-A1B2C3D4E50A}: not-a-filter.\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Pellorvane Test Filters\\Classes\\{7A4C2E10-3B5D-4F61-8E92-A1B2C3D4E50A}]\n"
        "\"Stand-in Kind\"=\"not-a-filter\"\n";
    EXPECT_EQ(classes, expected_classes);
    // Each encoder is a component with its own order, and says what its class gave.
    EXPECT_NE(got.find("CATEGORY_Encoder_Unicode\\{7A4C2E10-3B5D-4F61-8E92-A1B2C3D4E509}]\n"
                       "\"Stand-in Order\"=dword:00000009\n\"Media Format\"=\"mp3\"\n"
                       "; Its filter class {8269AA62-4083-4039-A987-AAFC46F51132}: creation-failed: E_FAIL (0x80004005).\n"),
              std::string::npos)
        << got;
    // The same report gives the same bytes.
    Capture again;
    WriteScenarioRegistry(again.file(), machine.report);
    EXPECT_EQ(again.text(), text);
}

TEST(Scenario, AFailedEnumerationIsItsCode)
{
    Machine machine;
    machine.report.encoders.enumeration_result = static_cast<LONG>(0x80004005);
    machine.report.encoders.count = machine.report.encoders.walked = 0;
    machine.report.decoders.end.outcome = CALL_CRASHED;
    machine.report.decoders.end.exception = 0xC0000005;
    machine.report.decoders.count = machine.report.decoders.walked = 0;
    Capture out;
    WriteScenarioRegistry(out.file(), machine.report);
    std::string got = Lf(out.text());
    EXPECT_NE(got.find("CATEGORY_Encoder_Unicode]\n; The enumeration failed with E_FAIL (0x80004005).\n"
                       "\"Stand-in Count Result\"=dword:80004005\n"),
              std::string::npos)
        << got;
    EXPECT_NE(got.find("CATEGORY_Decoder_Unicode]\n; The enumeration crashed with exception 0xC0000005: the "
                       "replay cannot do that, so it is left out here.\n"),
              std::string::npos)
        << got;
    EXPECT_EQ(got.find("Pellorvane Test Filters\\Classes\\{"), std::string::npos) << got;
}

// Each case starts from a new Machine and alters its playback listing, so the encoder line stays
// the same and one change cannot leak into the next case.
TEST(ScenarioLists, AsAHostPrintsThemOrVisiblyFailed)
{
    struct Case
    {
        const char *what;
        void (*change)(ListingRecord &);
        const char *line;
    };
    // The first case leaves the listing as it is. Its bytes EF BF BD are U+FFFD, put in for the
    // unpaired surrogate, and C3 A9 is the accented letter in UTF-8. An empty list still gets its
    // line, which keeps it apart from a failed one.
    const Case cases[] = {
        {"a list", [](ListingRecord &) {}, "playback: mp3,\xEF\xBF\xBD,\xC3\xA9\n"},
        {"an empty list", [](ListingRecord &l) { l.call.length = 0; l.call.list[0] = 0; }, "playback: \n"},
        {"a result", [](ListingRecord &l) { l.call.result = -1; l.call.has_list = false; },
         "playback failed: result 0xFFFFFFFF\n"},
        {"a result and a list", [](ListingRecord &l) {
             // The result is a signed LONG and must come out as eight hex digits. The fault then
             // adds the second half of the message.
             l.call.result = static_cast<LONG>(0x80004005);
             l.call.has_list = false;
             l.call.fault = LISTING_FAULT_WROTE_ON_FAILURE;
         }, "playback failed: result 0x80004005, and it wrote a list\n"},
        {"no list", [](ListingRecord &l) { l.call.has_list = false; l.call.fault = LISTING_FAULT_NO_LIST; },
         "playback failed: result 0 without a list\n"},
        {"unterminated", [](ListingRecord &l) { l.call.fault = LISTING_FAULT_UNTERMINATED; },
         "playback failed: a list without a terminator in 512 units\n"},
        {"exited", [](ListingRecord &l) { l.end.outcome = CALL_EXITED; l.end.exit_code = 3; },
         "playback failed: ended its process with exit code 3\n"},
        {"hung, whatever the time limit", [](ListingRecord &l) { l.end.outcome = CALL_TIMED_OUT; l.end.timeout_seconds = 7; },
         "playback failed: did not return in time\n"},
    };
    for (const Case &c : cases)
    {
        Machine machine;
        c.change(machine.report.playback);
        Capture out;
        WriteScenarioLists(out.file(), machine.report);
        EXPECT_EQ(out.text(), std::string(c.line) + "encoder failed: crashed with exception 0xC0000005\n") << c.what;
    }
}

// The name must end in ".reg", in either case, and that ending is replaced: "machine.reg.txt"
// fails because its last extension differs, "reg" because it has no dot.
TEST(ScenarioLists, ThePathBesideTheRegistryFile)
{
    struct Case
    {
        Text reg;
        bool ok;
        Text lists;
    };
    const Case cases[] = {
        {u"machine.reg", true, u"machine.lists"},
        {u"C:\\cases\\4711.REG", true, u"C:\\cases\\4711.lists"},
        {u".reg", true, u".lists"},
        {u"machine.txt", false, u""},
        {u"machine.reg.txt", false, u""},
        {u"reg", false, u""},
        {u"", false, u""},
    };
    for (const Case &c : cases)
    {
        WCHAR lists[64] = {};
        EXPECT_EQ(ScenarioListsPath(c.reg.c_str(), lists, 64), c.ok) << std::string(c.reg.begin(), c.reg.end());
        if (c.ok)
        {
            EXPECT_EQ(Text(lists), c.lists);
        }
    }
    // No room for the longer name: refused, never cut.
    WCHAR exact[14];
    // "machine.lists" has 13 characters and needs 14 units with its terminator. The size passed
    // counts the terminator, so 13 is one too few although the input itself would fit.
    EXPECT_FALSE(ScenarioListsPath(u"machine.reg", exact, 13));
    EXPECT_TRUE(ScenarioListsPath(u"machine.reg", exact, 14));
    EXPECT_EQ(Text(exact), u"machine.lists");
}

} // namespace

namespace
{

struct ParsedScenario
{
    bool ok;
    ProbeOptions options; // its pointers into the arguments are gone: path holds the one read here
    ProbeArgumentError error;
    bool has_path;
    Text path;
};

// Puts a program name in front, as a real command line has, so the first argument passed here is
// number 1 in the error indexes.
ParsedScenario ParseScenario(std::initializer_list<Text> args)
{
    std::vector<Text> kept = {u"pellorvane-probe"};
    kept.insert(kept.end(), args.begin(), args.end());
    // The pointers are taken once kept is complete. Adding to kept afterwards could move its
    // strings and leave these pointers dangling.
    std::vector<const char16_t *> argv;
    for (const Text &arg : kept)
        argv.push_back(arg.c_str());
    ParsedScenario parsed = {};
    parsed.ok = ParseProbeArguments(static_cast<int>(argv.size()), argv.data(), &parsed.options, &parsed.error);
    // The path is looked at only after a successful parse, and copied into parsed.path before
    // kept, which owns the characters, goes away at the return.
    parsed.has_path = parsed.ok && parsed.options.scenario_path;
    if (parsed.has_path)
        parsed.path = parsed.options.scenario_path;
    return parsed;
}

// The accepted line turns explain on by itself, yet giving --explain beside --scenario is a
// conflict, as the cases below show.
TEST(ScenarioArguments, AFileEndingInRegWithATimeLimitOnly)
{
    ParsedScenario parsed = ParseScenario({u"--timeout", u"3", u"--scenario", u"C:\\cases\\4711.reg"});
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.path, u"C:\\cases\\4711.reg");
    EXPECT_TRUE(parsed.options.explain) << "a scenario is written from the whole walk";
    EXPECT_FALSE(parsed.options.in_process);
    EXPECT_EQ(parsed.options.timeout_seconds, 3u);
    EXPECT_FALSE(ParseScenario({u"--explain"}).has_path);

    struct Case
    {
        // The strings behind a list written in the initializer of cases live as long as cases
        // does. Assigning a braced list to args later would leave it pointing at strings already
        // gone.
        std::initializer_list<Text> args;
        ProbeArgumentProblem problem;
        int index;
        int other_index;
    };
    // index is the position of the option at fault and other_index that of the earlier option it
    // clashes with, or 0 if there is none. For "--scenario a.reg --json" these are 3 and 1, as
    // a.reg takes position 2. A missing or bad value is reported at its option, not at the value.
    const Case cases[] = {
        {{u"--scenario"}, PROBE_ARGUMENT_MISSING_VALUE, 1, 0},
        {{u"--scenario", u"machine.txt"}, PROBE_ARGUMENT_BAD_VALUE, 1, 0},
        {{u"--scenario", u"a.reg", u"--scenario", u"b.reg"}, PROBE_ARGUMENT_REPEATED, 3, 1},
        {{u"--scenario", u"a.reg", u"--json"}, PROBE_ARGUMENT_CONFLICT, 3, 1},
        {{u"--explain", u"--scenario", u"a.reg"}, PROBE_ARGUMENT_CONFLICT, 2, 1},
        {{u"--scenario", u"a.reg", u"--can-play", u"mp3"}, PROBE_ARGUMENT_CONFLICT, 3, 1},
        {{u"--in-process", u"--scenario", u"a.reg"}, PROBE_ARGUMENT_CONFLICT, 2, 1},
    };
    for (const Case &c : cases)
    {
        ParsedScenario rejected = ParseScenario(c.args);
        EXPECT_FALSE(rejected.ok) << c.index;
        EXPECT_EQ(rejected.error.problem, c.problem) << c.index;
        EXPECT_EQ(rejected.error.index, c.index);
        EXPECT_EQ(rejected.error.other_index, c.other_index);
    }
}

} // namespace
