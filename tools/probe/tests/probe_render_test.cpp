// The probe's diagnosis and rendering: which cause a set of facts gives, and
// how text and JSON tell it, from records made here without any Windows.
#include <gtest/gtest.h>

#include <string>

#include "memory_stream.h"
#include "probe_render.h"

namespace
{

using Text = std::u16string;

const GUID some_class = {0x11112222, 0x3333, 0x4444, {0x55, 0x55, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66}};

void Copy(const Text &text, WCHAR *to)
{
    for (size_t i = 0; i <= text.size(); ++i)
        to[i] = i < text.size() ? text[i] : 0;
}

// An existing x86 server in the 32-bit view, and a trial whose creation failed at no step yet.
EncoderRecord Encoder()
{
    EncoderRecord encoder = {};
    encoder.identifier = some_class;
    encoder.media_format.is_text = true;
    encoder.media_format.type = QXVALUETYPE_TEXT;
    Copy(u"flac", encoder.media_format.value);
    encoder.tried = true;
    encoder.trial.clsid = some_class;
    encoder.trial.outcome = CALL_RETURNED;
    encoder.trial.timeout_seconds = 10;
    encoder.trial.call.status = static_cast<HRESULT>(0x80070005);
    encoder.trial.call.milliseconds = 1.5;
    encoder.trial.call.failed_step = STEP_NOT_TRIED;
    encoder.server.view = VIEW_32_BIT;
    encoder.server.has_path = true;
    Copy(u"%ProgramFiles%\\Codec\\enc.dll", encoder.server.registered);
    Copy(u"C:\\Program Files\\Codec\\enc.dll", encoder.server.expanded);
    encoder.server.exists = true;
    encoder.server.machine = MACHINE_X86;
    encoder.server.machine_code = 0x14c;
    encoder.server.has_threading_model = true;
    Copy(u"Both", encoder.server.threading_model);
    return encoder;
}

TEST(Cause, TheFirstThatAppliesInTheListedOrder)
{
    struct Case
    {
        const char *what;
        void (*change)(EncoderRecord &);
        Cause cause;
    };
    const Case cases[] = {
        {"created although nothing is registered: creation is the fact", [](EncoderRecord &e) {
             e.trial.call.created = true;
             e.server.view = VIEW_NONE;
         }, CAUSE_CREATED},
        {"no class key", [](EncoderRecord &e) { e.server.view = VIEW_NONE; }, CAUSE_NOT_REGISTERED},
        {"64-bit view only, whatever its server", [](EncoderRecord &e) {
             e.server.view = VIEW_64_BIT;
             e.server.exists = false;
         }, CAUSE_REGISTERED_64_BIT_ONLY},
        {"no server path", [](EncoderRecord &e) {
             e.server.has_path = false;
             e.server.exists = false;
         }, CAUSE_NO_SERVER},
        {"no file", [](EncoderRecord &e) { e.server.exists = false; }, CAUSE_SERVER_MISSING},
        {"x64 file", [](EncoderRecord &e) { e.server.machine = MACHINE_X64; }, CAUSE_SERVER_NOT_32_BIT},
        {"arm64 file", [](EncoderRecord &e) { e.server.machine = MACHINE_ARM64; }, CAUSE_SERVER_NOT_32_BIT},
        {"no PE file", [](EncoderRecord &e) { e.server.machine = MACHINE_NOT_PE; }, CAUSE_SERVER_NOT_32_BIT},
        {"a 64-bit file that crashed cannot have been ours", [](EncoderRecord &e) {
             e.server.machine = MACHINE_X64;
             e.trial.outcome = CALL_CRASHED;
         }, CAUSE_SERVER_NOT_32_BIT},
        {"not loadable", [](EncoderRecord &e) { e.trial.call.failed_step = STEP_LOAD; }, CAUSE_SERVER_NOT_LOADABLE},
        {"no entry", [](EncoderRecord &e) { e.trial.call.failed_step = STEP_ENTRY; }, CAUSE_NO_CLASS_OBJECT},
        {"class object refused", [](EncoderRecord &e) { e.trial.call.failed_step = STEP_CLASS_OBJECT; },
         CAUSE_NO_CLASS_OBJECT},
        {"factory failed", [](EncoderRecord &e) { e.trial.call.failed_step = STEP_FACTORY; }, CAUSE_CREATION_FAILED},
        {"no IBaseFilter", [](EncoderRecord &e) { e.trial.call.failed_step = STEP_INTERFACE; }, CAUSE_NO_IBASEFILTER},
        {"COM fails where the server's road works", [](EncoderRecord &e) {
             e.trial.call.failed_step = STEP_ALL_SUCCEEDED;
         }, CAUSE_CREATION_FAILED},
        {"crashed", [](EncoderRecord &e) { e.trial.outcome = CALL_CRASHED; }, CAUSE_CRASHED},
        {"timed out", [](EncoderRecord &e) { e.trial.outcome = CALL_TIMED_OUT; }, CAUSE_TIMED_OUT},
        {"created is not believed from a call that never returned", [](EncoderRecord &e) {
             e.trial.call.created = true;
             e.trial.outcome = CALL_TIMED_OUT;
         }, CAUSE_TIMED_OUT},
    };
    for (const Case &c : cases)
    {
        EncoderRecord encoder = Encoder();
        c.change(encoder);
        EXPECT_EQ(DecideCause(encoder.server, encoder.trial), c.cause) << c.what;
    }
}

TEST(Cause, CodesAreTheDocumentedOnes)
{
    const char *const codes[] = {"created",         "not-registered",      "registered-64-bit-only",
                                 "no-server",       "server-missing",      "server-not-32-bit",
                                 "server-not-loadable", "no-class-object", "creation-failed",
                                 "no-ibasefilter",  "crashed",             "timed-out"};
    for (int cause = CAUSE_CREATED; cause <= CAUSE_TIMED_OUT; ++cause)
        EXPECT_STREQ(CauseCode(static_cast<Cause>(cause)), codes[cause]);
}

TEST(Cause, OnlyAnExistingX86ServerOfThe32BitViewIsLoadedStepByStep)
{
    EncoderRecord encoder = Encoder();
    EXPECT_EQ(LoadableServerFile(encoder.server), encoder.server.expanded);
    encoder.server.view = VIEW_64_BIT;
    EXPECT_EQ(LoadableServerFile(encoder.server), nullptr);
    encoder = Encoder();
    encoder.server.machine = MACHINE_X64;
    EXPECT_EQ(LoadableServerFile(encoder.server), nullptr);
    encoder = Encoder();
    encoder.server.exists = false;
    EXPECT_EQ(LoadableServerFile(encoder.server), nullptr);
}

std::string Detail(const EncoderRecord &encoder)
{
    BuiltText detail;
    BuildCauseDetail(encoder, &detail);
    return std::string(detail.text, detail.text + detail.length);
}

TEST(Cause, DetailsNameTheFactsAndTheRawCodes)
{
    EncoderRecord encoder = Encoder();
    encoder.cause = CAUSE_SERVER_MISSING;
    EXPECT_EQ(Detail(encoder), "the server file C:\\Program Files\\Codec\\enc.dll does not exist "
                               "(registered as %ProgramFiles%\\Codec\\enc.dll)");
    Copy(u"enc.dll", encoder.server.registered);
    Copy(u"enc.dll", encoder.server.expanded);
    EXPECT_EQ(Detail(encoder), "the server enc.dll is found nowhere on the DLL search path");

    encoder = Encoder();
    encoder.cause = CAUSE_SERVER_NOT_LOADABLE;
    encoder.trial.call.load_error = 126;
    Copy(u"Module not found.", encoder.trial.call.load_message);
    EXPECT_EQ(Detail(encoder), "C:\\Program Files\\Codec\\enc.dll cannot be loaded: error 126: Module not found.");
    Copy(u"codec-core.dll", encoder.server.missing_import);
    EXPECT_EQ(Detail(encoder), "C:\\Program Files\\Codec\\enc.dll cannot be loaded: error 126: Module not found.; "
                               "it imports codec-core.dll, which is nowhere to be found");

    encoder = Encoder();
    encoder.cause = CAUSE_NO_CLASS_OBJECT;
    encoder.trial.call.failed_step = STEP_CLASS_OBJECT;
    encoder.trial.call.step_status = static_cast<HRESULT>(0x8004FFFF);
    EXPECT_EQ(Detail(encoder), "DllGetClassObject of C:\\Program Files\\Codec\\enc.dll fails for this class: 0x8004FFFF")
        << "an unnamed HRESULT in hex alone";

    encoder.cause = CAUSE_CREATION_FAILED;
    encoder.trial.call.failed_step = STEP_ALL_SUCCEEDED;
    EXPECT_EQ(Detail(encoder), "COM's creation fails with E_ACCESSDENIED (0x80070005), although the server's own "
                               "class factory makes a filter");

    encoder.cause = CAUSE_SERVER_NOT_32_BIT;
    encoder.server.machine = MACHINE_OTHER;
    encoder.server.machine_code = 0x200;
    EXPECT_EQ(Detail(encoder), "the server file C:\\Program Files\\Codec\\enc.dll is a PE file for machine "
                               "0x00000200, which a 32-bit program cannot load");

    encoder.cause = CAUSE_CRASHED;
    encoder.trial.exception = 0xC00000FD;
    EXPECT_EQ(Detail(encoder), "creating the filter raised exception 0xC00000FD; the probe's child process ended");
    encoder.cause = CAUSE_TIMED_OUT;
    encoder.trial.timeout_seconds = 3;
    EXPECT_EQ(Detail(encoder), "creating the filter did not return within 3 s; the probe's child process was ended");
}

std::string Render(const EncoderRecord &encoder, ProbeOutput output)
{
    Capture out, err;
    RenderTarget target = {out.file(), err.file(), output, true};
    RenderEncoder(target, encoder, 1);
    EXPECT_EQ(err.text(), "");
    return out.text();
}

TEST(RenderEncoder, TextAndJsonTellTheSameCause)
{
    EncoderRecord encoder = Encoder();
    encoder.server.exists = false;
    encoder.server.machine = MACHINE_UNKNOWN;
    encoder.cause = DecideCause(encoder.server, encoder.trial);
    EXPECT_EQ(Render(encoder, PROBE_OUTPUT_LINES),
              "  {11112222-3333-4444-5555-666666666666}\n"
              "    Media Format       \"flac\"\n"
              "    filter class       {11112222-3333-4444-5555-666666666666}, the component's own identifier\n"
              "    creation           not created, E_ACCESSDENIED (0x80070005), 1.500 ms\n"
              "    cause              server-missing: the server file C:\\Program Files\\Codec\\enc.dll does not "
              "exist (registered as %ProgramFiles%\\Codec\\enc.dll)\n"
              "    server             C:\\Program Files\\Codec\\enc.dll (32-bit view, registered as "
              "%ProgramFiles%\\Codec\\enc.dll, no such file, ThreadingModel Both)\n");
    EXPECT_EQ(Render(encoder, PROBE_OUTPUT_JSON),
              ",\n      {\n        \"identifier\": \"{11112222-3333-4444-5555-666666666666}\",\n"
              "        \"Media Format\": {\"result\": 0, \"type\": 2, \"value\": \"flac\"},\n"
              "        \"creation\": {\"class\": \"{11112222-3333-4444-5555-666666666666}\", \"class_from\": "
              "\"component\", \"created\": false, \"hresult\": \"0x80070005\", \"hresult_name\": \"E_ACCESSDENIED\", "
              "\"milliseconds\": 1.500, \"cause\": \"server-missing\", \"detail\": \"the server file C:\\\\Program "
              "Files\\\\Codec\\\\enc.dll does not exist (registered as %ProgramFiles%\\\\Codec\\\\enc.dll)\", "
              "\"server\": {\"path\": {\"registered\": \"%ProgramFiles%\\\\Codec\\\\enc.dll\", \"expanded\": "
              "\"C:\\\\Program Files\\\\Codec\\\\enc.dll\"}, \"exists\": false, \"machine\": null, "
              "\"threading_model\": \"Both\", \"view\": \"32-bit\"}}\n      }");
}

TEST(RenderEncoder, WithoutAClassKeyThereIsNoServer)
{
    EncoderRecord encoder = Encoder();
    encoder.server = ServerFacts();
    encoder.trial.call.status = static_cast<HRESULT>(0x80040154);
    encoder.cause = DecideCause(encoder.server, encoder.trial);
    std::string text = Render(encoder, PROBE_OUTPUT_LINES);
    EXPECT_NE(text.find("    cause              not-registered: no class {11112222-3333-4444-5555-666666666666} is "
                        "registered"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("    server "), std::string::npos) << text;
    std::string json = Render(encoder, PROBE_OUTPUT_JSON);
    EXPECT_NE(json.find("\"cause\": \"not-registered\""), std::string::npos) << json;
    EXPECT_EQ(json.find("\"server\""), std::string::npos) << json;
}

TEST(RenderEncoder, AnIsolatedCrashHasNoHresultButItsException)
{
    EncoderRecord encoder = Encoder();
    encoder.trial.isolated = true;
    encoder.trial.outcome = CALL_CRASHED;
    encoder.trial.exception = 0xC0000005;
    encoder.trial.child_milliseconds = 42.25;
    encoder.trial.call = TrialResult();
    encoder.cause = DecideCause(encoder.server, encoder.trial);
    ASSERT_EQ(encoder.cause, CAUSE_CRASHED);
    std::string text = Render(encoder, PROBE_OUTPUT_LINES);
    EXPECT_NE(text.find("    creation           crashed (exception 0xC0000005), 42.250 ms\n"
                        "    cause              crashed: creating the filter raised exception 0xC0000005; the "
                        "probe's child process ended\n"),
              std::string::npos)
        << text;
    std::string json = Render(encoder, PROBE_OUTPUT_JSON);
    EXPECT_NE(json.find("\"created\": false, \"hresult\": null, \"hresult_name\": null, \"milliseconds\": 42.250, "
                        "\"outcome\": \"crashed\", \"exception\": \"0xC0000005\", \"cause\": \"crashed\""),
              std::string::npos)
        << json;

    encoder.trial.outcome = CALL_TIMED_OUT;
    encoder.trial.timeout_seconds = 2;
    encoder.cause = DecideCause(encoder.server, encoder.trial);
    text = Render(encoder, PROBE_OUTPUT_LINES);
    EXPECT_NE(text.find("    creation           timed out after 2 s, 42.250 ms\n"), std::string::npos) << text;
    json = Render(encoder, PROBE_OUTPUT_JSON);
    EXPECT_NE(json.find("\"outcome\": \"timed-out\", \"cause\": \"timed-out\""), std::string::npos) << json;
    EXPECT_EQ(json.find("\"exception\""), std::string::npos) << json;
}

ListingRecord Listing(CallOutcome outcome, bool isolated)
{
    ListingRecord listing = {};
    listing.function = "QXGetSupportedMediaEncoderFormat";
    listing.key = "encoder";
    listing.isolated = isolated;
    listing.outcome = outcome;
    listing.exception = outcome == CALL_CRASHED ? 0xC0000005 : 0;
    listing.timeout_seconds = 10;
    if (outcome == CALL_RETURNED)
    {
        Copy(u"mp3,wav", listing.call.list);
        listing.call.length = 7;
        listing.call.has_list = true;
    }
    return listing;
}

struct Rendered
{
    std::string out;
    std::string err;
    bool failed;
};

Rendered RenderListingAs(const ListingRecord &listing, ProbeOutput output, bool explain)
{
    Capture out, err;
    RenderTarget target = {out.file(), err.file(), output, explain};
    RenderListing(target, "Encoder formats", listing);
    bool failed = ReportListingProblem(err.file(), listing);
    return {out.text(), err.text(), failed};
}

TEST(RenderListing, AListingThatNeverReturnedIsSaidPlainly)
{
    struct Case
    {
        CallOutcome outcome;
        ProbeOutput output;
        bool explain;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {CALL_CRASHED, PROBE_OUTPUT_LINES, true,
         "Encoder formats:\n  (the encoder listing crashed (exception 0xC0000005); see the components marked "
         "crashed)\n",
         "pellorvane-probe: QXGetSupportedMediaEncoderFormat crashed (exception 0xC0000005)\n"},
        {CALL_CRASHED, PROBE_OUTPUT_LINES, false,
         "Encoder formats:\n  (the encoder listing crashed (exception 0xC0000005); --explain shows the components "
         "marked crashed)\n",
         "pellorvane-probe: QXGetSupportedMediaEncoderFormat crashed (exception 0xC0000005)\n"},
        {CALL_TIMED_OUT, PROBE_OUTPUT_RAW, false,
         "encoder: (the encoder listing did not return within 10 s and was ended; --explain shows the components "
         "marked timed-out)\n",
         "pellorvane-probe: QXGetSupportedMediaEncoderFormat did not return within 10 s and was ended\n"},
        {CALL_CRASHED, PROBE_OUTPUT_JSON, false,
         "    \"outcome\": \"crashed\",\n    \"exception\": \"0xC0000005\",\n    \"result\": null,\n"
         "    \"formats\": []",
         "pellorvane-probe: QXGetSupportedMediaEncoderFormat crashed (exception 0xC0000005)\n"},
        {CALL_TIMED_OUT, PROBE_OUTPUT_JSON, false,
         "    \"outcome\": \"timed-out\",\n    \"result\": null,\n    \"formats\": []",
         "pellorvane-probe: QXGetSupportedMediaEncoderFormat did not return within 10 s and was ended\n"},
        {CALL_RETURNED, PROBE_OUTPUT_JSON, false,
         "    \"outcome\": \"returned\",\n    \"result\": 0,\n    \"list\": \"mp3,wav\",\n"
         "    \"formats\": [\"mp3\", \"wav\"]",
         ""},
    };
    for (const Case &c : cases)
    {
        Rendered rendered = RenderListingAs(Listing(c.outcome, true), c.output, c.explain);
        EXPECT_EQ(rendered.out, c.out);
        EXPECT_EQ(rendered.err, c.err);
        EXPECT_EQ(rendered.failed, c.outcome != CALL_RETURNED);
    }
    // Without --isolate a listing object is as it always was.
    Rendered plain = RenderListingAs(Listing(CALL_RETURNED, false), PROBE_OUTPUT_JSON, false);
    EXPECT_EQ(plain.out, "    \"result\": 0,\n    \"list\": \"mp3,wav\",\n    \"formats\": [\"mp3\", \"wav\"]");
}

TEST(RenderCategory, NothingToCompareWithAListingThatNeverReturned)
{
    CategoryRecord category = {};
    category.title = "Encoders";
    category.category = u"CATEGORY_Encoder_Unicode";
    category.count = 2;
    Copy(u"mp3", category.recreated);
    for (CallOutcome outcome : {CALL_CRASHED, CALL_TIMED_OUT})
    {
        Capture out, err;
        RenderTarget target = {out.file(), err.file(), PROBE_OUTPUT_LINES, true};
        ListingRecord listing = Listing(outcome, true);
        listing.call.milliseconds = 2000;
        EXPECT_TRUE(RenderCategoryClose(target, category, listing)) << "no disagreement to report";
        EXPECT_EQ(out.text(), "  recreated list       \"mp3\" (nothing to compare with)\n"
                              "  listing took         2000.000 ms\n");
        EXPECT_EQ(err.text(), "");
    }
    // A returned listing that differs still disagrees.
    Capture out, err;
    RenderTarget target = {out.file(), err.file(), PROBE_OUTPUT_JSON, true};
    EXPECT_FALSE(RenderCategoryClose(target, category, Listing(CALL_RETURNED, true)));
    EXPECT_NE(out.text().find("\"agrees\": false"), std::string::npos) << out.text();
    EXPECT_EQ(err.text(), "pellorvane-probe: the explanation of the encoder list disagrees with "
                          "QXGetSupportedMediaEncoderFormat\n");
}

} // namespace
