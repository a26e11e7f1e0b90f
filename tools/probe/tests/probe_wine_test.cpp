/*
 * The real pellorvane-probe.exe under Wine, run as a child process against
 * the real Pellorvane.dll, the stand-in registry library, stand-in filters
 * and Wine's own DirectShow filters.  Each scenario registers what it needs
 * under a fresh root and checks the probe's exit code and exact output.
 *
 * The explanation test compares the probe's creation verdicts with the list
 * that the DLL itself returns in this process, so the two cannot drift apart.
 */
#include "pellorvane.h"
#include "qxintrfu_standin.h"
#include "standin_registration.h"
#include "probe_run.h"
#include "wine_check.h"

#include <string>
#include <vector>

using standin::FilterClassRegistration;
using standin::FilterKind;
using standin::RegistryRoot;

static const wchar_t *const decoders = standin::decoder_category;
static const wchar_t *const encoders = standin::encoder_category;

/* Wine's AVI multiplexer: a real DirectShow filter, created with IBaseFilter. */
static const CLSID avi_mux = {0xe2510970, 0xf137, 0x11ce, {0x8b, 0x67, 0x00, 0xaa, 0x00, 0xa3, 0xf1, 0xa6}};
/* The encoder class table's rows (src/encoder_classes.h). */
static const CLSID mp3_class = {0x8269aa62, 0x4083, 0x4039, {0xa9, 0x87, 0xaa, 0xfc, 0x46, 0xf5, 0x11, 0x32}};
static const CLSID wav_class = {0x10f42382, 0x9799, 0x449b, {0x8d, 0x98, 0x49, 0x20, 0x87, 0x05, 0x02, 0x56}};

// Identifiers differ only in their first field, so a small number names a component. Using the
// same number for a filter class and for an encoder, as with 0x100 below, makes the encoder's own
// identifier a class that can be created.
static GUID Component(unsigned long data1)
{
    GUID guid = {data1, 0x7072, 0x6f62, {0x65, 0x2d, 0x74, 0x65, 0x73, 0x74, 0x00, 0x01}};
    return guid;
}

/* A small registry seen through every output form. */
static void TestListings()
{
    check::context = "listings";
    RegistryRoot root(L"probe-listings");
    FilterClassRegistration flac(Component(0x100), FilterKind::filter);
    // The class behind the "ape" encoder exists but fails on creation. That is why "ape" is
    // registered below and yet absent from each expected encoder list.
    FilterClassRegistration broken(Component(0x101), FilterKind::failing, E_FAIL);
    ok(flac.status() == 0 && broken.status() == 0, "filter registration failed");
    // The playback components 1 and 2 have no filter class registered and are still listed, unlike
    // encoders. Their names are joined in registry order, "Media Format" before "Media Format Ex",
    // and a repeat is dropped: mp3,wma + wav + ogg,mp3 gives mp3,wma,wav,ogg.
    ok(root.AddComponent(decoders, Component(1), 1, {{L"Media Format", L"mp3,wma"}, {L"Media Format Ex", L"wav"}}) ==
           0,
       "registration failed");
    ok(root.AddComponent(decoders, Component(2), 2, {{L"Media Format", L"ogg,mp3"}}) == 0, "registration failed");
    ok(root.AddComponent(encoders, Component(0x100), 1, {{L"Media Format", L"flac"}}) == 0, "registration failed");
    ok(root.AddComponent(encoders, Component(0x101), 2, {{L"Media Format", L"ape"}}) == 0, "registration failed");
    ok(root.AddComponent(encoders, avi_mux, 3, {{L"Media Format", L"avi"}}) == 0, "registration failed");

    // The helpers take __LINE__ from the caller, so a failure can be traced to the scenario's line
    // and not to a line inside the helper.
    ExpectRun(__LINE__, RunProbe({}), 0,
              "Playback formats:\n  mp3\n  wma\n  wav\n  ogg\nEncoder formats:\n  flac\n  avi\n");
    ExpectRun(__LINE__, RunProbe({L"--raw"}), 0, "playback: mp3,wma,wav,ogg\nencoder: flac,avi\n");
    /* Isolated by default: each listing says how its call ended; in-process nothing can end otherwise. */
    for (bool in_process : {false, true})
    {
        ProbeRun run = in_process ? RunProbe({L"--json", L"--in-process"}) : RunProbe({L"--json"});
        ok(run.exit_code == 0, "--json%s: exit code %lu: %s", in_process ? " --in-process" : "", run.exit_code,
           run.err.c_str());
        json::Value report = ParseReport(__LINE__, run.out);
        const struct
        {
            // Unused places in formats are null by aggregate initialisation: the encoder row fills
            // two of four. The loop that builds the expected text skips them.
            const char *listing, *list, *formats[4];
        } listings[] = {{"playback", "mp3,wma,wav,ogg", {"mp3", "wma", "wav", "ogg"}},
                        {"encoder", "flac,avi", {"flac", "avi"}}};
        for (const auto &listing : listings)
        {
            // A missing listing gives a null object. The steps below test for that, so a malformed
            // report shows up as failed checks and the remaining checks still run.
            const json::Value *object = report.Member(listing.listing);
            ExpectField(__LINE__, object, "outcome", in_process ? "(absent)" : "returned", listing.listing);
            ExpectField(__LINE__, object, "result", "0", listing.listing);
            ExpectField(__LINE__, object, "list", listing.list, listing.listing);
            const json::Value *formats = object ? object->Member("formats") : nullptr;
            // Both sides are flattened to one string with a semicolon after each name, such as
            // "flac;avi;", so a single comparison covers number, order and spelling.
            std::string got, expected;
            for (size_t i = 0; formats && i < formats->items.size(); ++i)
                got += json::Show(&formats->items[i]) + ";";
            for (const char *format : listing.formats)
                expected += format ? std::string(format) + ";" : "";
            ok(got == expected, "%s formats %s, expected %s", listing.listing, got.c_str(), expected.c_str());
            // The members are result, list and formats, plus outcome when the call is isolated.
            // Counting them catches an extra member that the named checks would not notice.
            ok(object && object->members.size() == (in_process ? 3u : 4u), "%s: %zu members", listing.listing,
               object ? object->members.size() : 0);
        }
        ok(report.members.size() == 2, "%zu members in the report", report.members.size());
    }
    ExpectRun(__LINE__, RunProbe({L"--raw", L"--in-process"}), 0, "playback: mp3,wma,wav,ogg\nencoder: flac,avi\n");

    struct Question
    {
        const wchar_t *option;
        const wchar_t *name;
        DWORD exit_code;
    };
    // Exit code 0 means the name is listed, 1 that it is not. A name must match one whole entry
    // with the same case: "mp", "fla" and "lac" are parts of listed names, "mp3,wma" is a piece of
    // the list itself, and each of them must be refused, as must the empty name.
    static const Question questions[] = {
        {L"--can-play", L"mp3", 0},    {L"--can-play", L"ogg", 0},     {L"--can-play", L"wav", 0},
        {L"--can-play", L"mp", 1},     {L"--can-play", L"MP3", 1},     {L"--can-play", L"mp3,wma", 1},
        {L"--can-play", L"", 1},       {L"--can-play", L"flac", 1},    {L"--can-encode", L"flac", 0},
        {L"--can-encode", L"avi", 0},  {L"--can-encode", L"ape", 1},   {L"--can-encode", L"mp3", 1},
        {L"--can-encode", L"fla", 1},  {L"--can-encode", L"lac", 1},
    };
    for (const Question &q : questions)
    {
        ProbeRun run = RunProbe({q.option, q.name});
        // The answer is given by the exit code alone, so both output streams must stay empty, also
        // when the answer is no.
        ok(run.exit_code == q.exit_code && run.out.empty() && run.err.empty(),
           "%s %s: exit code %lu (expected %lu), stdout \"%s\", stderr \"%s\"", check::Text(q.option).c_str(),
           check::Text(q.name).c_str(), run.exit_code, q.exit_code, run.out.c_str(), run.err.c_str());
    }
}

static void TestEmptyRegistry()
{
    check::context = "empty registry";
    RegistryRoot root(L"probe-empty");
    // An empty list is a success, not a failed listing: the exit code is 0. The raw form keeps the
    // space after the colon with nothing behind it.
    ExpectRun(__LINE__, RunProbe({}), 0, "Playback formats:\n  (none)\nEncoder formats:\n  (none)\n");
    ExpectRun(__LINE__, RunProbe({L"--raw"}), 0, "playback: \nencoder: \n");
    ProbeRun run = RunProbe({L"--can-play", L"mp3"});
    ok(run.exit_code == 1, "exit code %lu", run.exit_code);
}

/* Names with everything that JSON must escape, and text beyond ASCII. */
static void TestAwkwardNames()
{
    check::context = "awkward names";
    RegistryRoot root(L"probe-awkward");
    /* The first value is copied whole, so its empty entry and space stay in the list. */
    const std::wstring value = std::wstring(L"q\"b\\s,\x01\t\n, x,,caf\u00e9,\U0001F3B5,") + L'\xD800' + L"z";
    ok(root.AddComponent(decoders, Component(1), 1, {{L"Media Format", value}}) == 0, "registration failed");

    ProbeRun run = RunProbe({L"--json"});
    ok(run.exit_code == 0, "exit code %lu: %s", run.exit_code, run.err.c_str());
    /* Every unit comes back exactly, the unpaired surrogate too. */
    json::Value report = ParseReport(__LINE__, run.out);
    const json::Value *list = report.At("playback.list");
    // wchar_t is 16 bits wide on Windows, so building a u16string from the range copies unit for
    // unit. U+1F3B5 stays two units and the lone surrogate stays one.
    ok(list && list->text == std::u16string(value.begin(), value.end()), "the list came back as %s",
       json::Show(list).c_str());
    // The six names left after splitting. The space in front of x belongs to its name and is not
    // trimmed.
    const std::u16string formats[] = {u"q\"b\\s", u"\x01\t\n", u" x", u"caf\u00e9", u"\U0001F3B5",
                                      std::u16string(1, u'\xD800') + u"z"};
    const json::Value *parsed = report.At("playback.formats");
    ok(parsed && parsed->items.size() == sizeof formats / sizeof formats[0], "formats %s", json::Show(parsed).c_str());
    // The loop is bounded by both lengths, so a wrong number of formats, already reported above,
    // cannot make it read past either array.
    for (size_t i = 0; parsed && i < parsed->items.size() && i < sizeof formats / sizeof formats[0]; ++i)
        ok(parsed->items[i].text == formats[i], "format %zu came back as %s", i, json::Show(&parsed->items[i]).c_str());
    for (char c : run.out)
    {
        // Where char is signed, the UTF-8 bytes from 0x80 up are negative and would all pass for
        // values below 0x20. The cast prevents that. Newlines are allowed because they may lay out
        // the report, while a control character inside a string has to be escaped.
        unsigned char unit = static_cast<unsigned char>(c);
        if (unit < 0x20 && unit != '\n')
        {
            ok(false, "raw control byte %#x in the JSON", unit);
            break;
        }
    }

    /* Lines give the names as UTF-8; the unpaired surrogate as its own unit. */
    run = RunProbe({});
    ExpectContains(__LINE__, run.out, "\n  caf\xc3\xa9\n  \xf0\x9f\x8e\xb5\n  \\ud800z\nEncoder formats:\n");
    run = RunProbe({L"--can-play", L"caf\u00e9"});
    ok(run.exit_code == 0, "--can-play caf\u00e9: exit code %lu", run.exit_code);
    run = RunProbe({L"--can-play", L" x"});
    ok(run.exit_code == 0, "--can-play ' x': exit code %lu", run.exit_code);
    run = RunProbe({L"--can-play", L"x"});
    ok(run.exit_code == 1, "--can-play x: exit code %lu", run.exit_code);
}

/*
 * One encoder for every way the creation test can go.  The probe's verdicts
 * must match the expectation, and the names of the components it says were
 * created must make exactly the list that the DLL returns.
 */
static void TestExplanationMatchesTheList()
{
    check::context = "explanation";
    RegistryRoot root(L"probe-explain");
    FilterClassRegistration mp3(mp3_class, FilterKind::filter);
    // Each failing registration produces a different code, so the verdicts below show which class
    // was tried. An object without IBaseFilter should give E_NOINTERFACE, and a class that is not
    // registered at all, as for "wma", gives REGDB_E_CLASSNOTREG.
    FilterClassRegistration wav(wav_class, FilterKind::failing, E_OUTOFMEMORY);
    FilterClassRegistration own(Component(0x200), FilterKind::filter);
    FilterClassRegistration no_filter(Component(0x201), FilterKind::unknown_only);
    FilterClassRegistration unavailable(Component(0x202), FilterKind::failing, CLASS_E_CLASSNOTAVAILABLE);
    ok(mp3.status() == 0 && wav.status() == 0 && own.status() == 0 && no_filter.status() == 0 &&
           unavailable.status() == 0,
       "filter registration failed");

    struct Encoder
    {
        GUID identifier;
        const wchar_t *media_format; /* NULL: none registered */
        bool created;
        const char *shown; /* what the text explanation says of it */
    };
    // The rows are registered in this order, and the order is checked again in the report. The
    // table lookup ignores case, but the list keeps the registered spelling: "Mp3" finds the row
    // "mp3" and is listed as "Mp3".
    const Encoder cases[] = {
        {Component(0x300), L"Mp3", true, "from the encoder class table (\"mp3\")\n    creation           created, S_OK"},
        {Component(0x301), L"wma", false, "(\"wma\")\n    creation           not created, REGDB_E_CLASSNOTREG"},
        {Component(0x302), L"WAV", false, "(\"wav\")\n    creation           not created, E_OUTOFMEMORY"},
        {Component(0x200), L"flac", true, "the component's own identifier, as its \"Media Format\" matches no row of the encoder class table\n"
                                                "    creation           created, S_OK"},
        {Component(0x201), L"ape", false, "not created, E_NOINTERFACE (0x80004002)"},
        {Component(0x202), L"ogg", false, "not created, CLASS_E_CLASSNOTAVAILABLE (0x80040111)"},
        {avi_mux, L"avi", true, "the component's own identifier, as its \"Media Format\" matches no row of the encoder class table\n"
                                                "    creation           created, S_OK"},
        /* Two names match no row: the component's own (unregistered) class is tried. */
        {Component(0x303), L"mp3,wav", false, "matches no row of the encoder class table\n    creation           not created, REGDB_E_CLASSNOTREG"},
        {Component(0x304), NULL, false, "not tried without a text \"Media Format\""},
    };
    DWORD order = 1;
    for (const Encoder &e : cases)
    {
        // A row without a media format still registers a component, with only "Media Format Ex".
        // Its value mp3 names a row of the table, yet creation must not be tried, because only
        // "Media Format" selects a class.
        LONG status = e.media_format ? root.AddComponent(encoders, e.identifier, order, {{L"Media Format", e.media_format}})
                                     : root.AddComponent(encoders, e.identifier, order, {{L"Media Format Ex", L"mp3"}});
        ok(status == 0, "registration failed");
        ++order;
    }

    /* The DLL's own answer, in this process. */
    std::wstring real_list = L"(failed)";
    HMODULE library = LoadLibraryW(L"Pellorvane.dll");
    // If the library or the function is not found, the pointer is null and the call is skipped.
    // real_list then keeps "(failed)" and the check below reports it instead of the test crashing.
    PFN_QXGetSupportedMediaEncoderFormat encoder_listing =
        library ? reinterpret_cast<PFN_QXGetSupportedMediaEncoderFormat>(
                      reinterpret_cast<void (*)()>(GetProcAddress(library, "QXGetSupportedMediaEncoderFormat")))
                : NULL;
    LPWSTR list = NULL;
    if (encoder_listing && encoder_listing(&list) == PELLORVANE_OK)
    {
        // The DLL allocates the list and the caller frees it with CoTaskMemFree, so the text is
        // copied first and stays usable after the library is unloaded.
        real_list = list;
        CoTaskMemFree(list);
    }
    if (library)
        FreeLibrary(library);
    // The expected list is also fixed here, so the DLL and the probe cannot pass by being wrong in
    // the same way. Of the nine rows, those with created set are Mp3, flac and avi.
    ok(real_list == L"Mp3,flac,avi", "the DLL listed %s", check::Text(real_list).c_str());

    ProbeRun run = RunProbe({L"--json", L"--explain"});
    ok(run.exit_code == 0, "exit code %lu: %s", run.exit_code, run.err.c_str());
    /* Each encoder's "creation" member, in registry order. */
    json::Value report = ParseReport(__LINE__, run.out);
    const json::Value *components = report.At("encoder.components");
    std::wstring recreated;
    size_t index = 0;
    for (const Encoder &e : cases)
    {
        // The component is looked up by identifier and then compared by address with the array
        // element at the same index. This shows that it is the right component and that it stands
        // in registry order.
        const json::Value *component = ComponentOf(report, "encoder", e.identifier);
        if (!ok(component, "no encoder %zu in\n%s", index, run.out.c_str()))
            break;
        ok(components && index < components->items.size() && &components->items[index] == component,
           "encoder %zu is not in registry order", index);
        const json::Value *creation = component->Member("creation");
        // creation is an object only when a class was tried. For the row without "Media Format" it
        // must be something else, and created then stays false.
        bool tried = creation && creation->kind == json::Value::object;
        bool created = tried && json::Show(creation->Member("created")) == "true";
        ok(tried == (e.media_format != NULL), "encoder %zu: tried %d", index, tried);
        ok(created == e.created, "encoder %zu (%s): created %d, expected %d", index,
           check::Text(e.media_format).c_str(), created, e.created);
        // The list is rebuilt from the probe's verdicts and the registered spellings alone, joined
        // with commas, so it can be compared with the DLL's answer.
        if (created)
            recreated += (recreated.empty() ? L"" : L",") + std::wstring(e.media_format);
        ++index;
    }
    ok(recreated == real_list, "the probe's verdicts give %s, the DLL lists %s", check::Text(recreated).c_str(),
       check::Text(real_list).c_str());
    ExpectField(__LINE__, &report, "encoder.recreated_list", "Mp3,flac,avi");
    ExpectField(__LINE__, &report, "encoder.agrees", "true");
    const json::Value *from_table = ComponentOf(report, "encoder", Component(0x300));
    // This is the class from the table, not the component's own identifier, for which no filter
    // class is registered.
    ExpectField(__LINE__, from_table, "creation.class", "{8269AA62-4083-4039-A987-AAFC46F51132}");
    ExpectField(__LINE__, from_table, "creation.class_from", "table");
    ExpectField(__LINE__, from_table, "creation.created", "true");
    ExpectField(__LINE__, from_table, "creation.hresult", "0x00000000");
    ExpectField(__LINE__, from_table, "creation.hresult_name", "S_OK");

    run = RunProbe({L"--explain"});
    ok(run.exit_code == 0, "text explanation: exit code %lu: %s", run.exit_code, run.err.c_str());
    for (const Encoder &e : cases)
        ExpectContains(__LINE__, run.out, e.shown);
    // The text form is searched for pieces only. Which verdict belongs to which component, and
    // their order, was settled by the JSON checks above.
    ExpectContains(__LINE__, run.out, "  recreated list       \"Mp3,flac,avi\", the same as the encoder list\n");
}

/* A listing that fails: its result code, no list, and exit code 5. */
static void TestFailedListing()
{
    check::context = "failed listing";
    RegistryRoot root(L"probe-failure");
    ok(root.AddComponent(decoders, Component(1), 1, {{L"Media Format", L"mp3"}}) == 0, "registration failed");
    // Only the encoder category fails. The playback listing must keep working, which the checks
    // below rely on.
    ok(root.SetFillResult(encoders, 0x51580099) == 0, "failure injection failed");

    ProbeRun run = RunProbe({L"--json"});
    // One failed listing is enough for exit code 5, although the report still carries the playback
    // list.
    ok(run.exit_code == 5, "exit code %lu", run.exit_code);
    json::Value report = ParseReport(__LINE__, run.out);
    // outcome says how the call ended, not whether it succeeded: the call returned, with an error
    // code. The list is then left out, while formats remains as an empty array.
    ExpectField(__LINE__, &report, "encoder.outcome", "returned");
    ExpectField(__LINE__, &report, "encoder.result", "1364721817");
    ExpectField(__LINE__, &report, "encoder.list", "(absent)");
    ExpectField(__LINE__, &report, "encoder.formats", "(an array of 0)");
    ExpectField(__LINE__, &report, "playback.list", "mp3");
    ExpectContains(__LINE__, run.err, "QXGetSupportedMediaEncoderFormat failed with result 1364721817 (0x51580099)");

    ExpectRun(__LINE__, RunProbe({}), 5,
              "Playback formats:\n  mp3\nEncoder formats:\n  (listing failed: result 1364721817)\n");
    run = RunProbe({L"--can-encode", L"mp3"});
    // A failed listing cannot answer the question, so the result is 5 and not 1, which would claim
    // that the format is unsupported.
    ok(run.exit_code == 5 && run.out.empty(), "--can-encode: exit code %lu, printed %s", run.exit_code,
       run.out.c_str());
    /* The other listing still answers. */
    run = RunProbe({L"--can-play", L"mp3"});
    ok(run.exit_code == 0 && run.err.empty(), "--can-play: exit code %lu, %s", run.exit_code, run.err.c_str());

    /* The probe's own walk meets the same failure and says so. */
    run = RunProbe({L"--explain"});
    ExpectContains(__LINE__, run.out, "Encoders (CATEGORY_Encoder_Unicode): enumeration failed with result 1364721817\n");
    // From here both listings fail, as the encoder failure stays in force. Results are printed as
    // signed numbers, so 0xffffffff appears as -1.
    ok(root.SetCountResult(decoders, 0xffffffff) == 0, "failure injection failed");
    run = RunProbe({L"--raw"});
    ExpectRun(__LINE__, run, 5, "playback: (listing failed: result -1)\nencoder: (listing failed: result 1364721817)\n");
}

// The path ends in a backslash so that file names can be appended directly. The result of the
// creation is ignored: a directory left by an earlier run will do, and another failure shows up
// when files are copied into it.
static std::wstring MakeDirectory(const wchar_t *name)
{
    std::wstring directory = standin::ProgramDirectory() + name + L"\\";
    CreateDirectoryW(directory.c_str(), NULL);
    return directory;
}

/* Missing or wrong libraries: distinct exit codes and a message that names the culprit. */
static void TestMissingLibraries()
{
    check::context = "missing libraries";
    RegistryRoot root(L"probe-missing");
    const std::wstring here = standin::ProgramDirectory();

    ProbeRun run = RunProbe({L"--dll", here + L"nowhere\\Pellorvane.dll"});
    ok(run.exit_code == 3 && run.out.empty(), "missing DLL: exit code %lu, printed %s", run.exit_code,
       run.out.c_str());
    ExpectContains(__LINE__, run.err, "pellorvane-probe: cannot find ");
    ExpectContains(__LINE__, run.err, "nowhere\\Pellorvane.dll");

    /* A DLL without the two functions. */
    run = RunProbe({L"--dll", here + STANDIN_FILTERS_DLL});
    // A library that loads but lacks the functions shares exit code 3 with one that is not found.
    // Only the message tells them apart.
    ok(run.exit_code == 3, "wrong DLL: exit code %lu", run.exit_code);
    ExpectContains(__LINE__, run.err, "does not export QXGetSupportedPlaybackFormat");

    /* The probe and the DLL without QXIntrfu.dll beside them. */
    const std::wstring lonely = MakeDirectory(L"probe-without-registry");
    // The probe is copied as well because Windows looks for libraries in the program's own
    // directory, where QXIntrfu.dll would otherwise be found. FALSE lets the copies overwrite
    // older ones.
    ok(CopyFileW((here + L"pellorvane-probe.exe").c_str(), (lonely + L"pellorvane-probe.exe").c_str(), FALSE) &&
           CopyFileW((here + L"Pellorvane.dll").c_str(), (lonely + L"Pellorvane.dll").c_str(), FALSE),
       "copying failed: %lu", GetLastError());
    for (const std::wstring &option : {std::wstring(L"--raw"), std::wstring(L"--explain")})
    {
        run = RunProbe({option}, lonely + L"pellorvane-probe.exe");
        // Exit code 4 separates a missing dependency of the DLL from a missing DLL, which gives 3.
        // Plain listing and explanation must both report it before they print anything.
        ok(run.exit_code == 4 && run.out.empty(), "%s without the registry library: exit code %lu, printed %s",
           check::Text(option).c_str(), run.exit_code, run.out.c_str());
        ExpectContains(__LINE__, run.err, "needs the component registry library QXIntrfu.dll, which cannot be loaded");
    }
    DeleteFileW((lonely + L"pellorvane-probe.exe").c_str());
    DeleteFileW((lonely + L"Pellorvane.dll").c_str());
    // RemoveDirectoryW removes only an empty directory, so both copies have to be deleted first.
    RemoveDirectoryW(lonely.c_str());
}

static void TestUsage()
{
    check::context = "usage";
    ProbeRun run = RunProbe({L"--help"});
    // rfind with position 0 can match only at the start, so this tests that the output begins with
    // the usage line.
    ok(run.exit_code == 0 && run.out.rfind("Usage: pellorvane-probe", 0) == 0, "--help: exit code %lu, %s",
       run.exit_code, run.out.c_str());
    run = RunProbe({L"--json", L"--raw"});
    // Errors in the command line give exit code 2 and go to stderr, so nothing reaches a reader of
    // stdout.
    ok(run.exit_code == 2 && run.out.empty(), "conflict: exit code %lu", run.exit_code);
    ExpectContains(__LINE__, run.err, "pellorvane-probe: '--raw' cannot be combined with '--json'");
    run = RunProbe({L"--can-play"});
    ok(run.exit_code == 2, "missing name: exit code %lu", run.exit_code);
}

int main()
{
    TestListings();
    TestEmptyRegistry();
    TestAwkwardNames();
    TestExplanationMatchesTheList();
    TestFailedListing();
    TestMissingLibraries();
    TestUsage();
    return check::Finish("probe_wine_test");
}
