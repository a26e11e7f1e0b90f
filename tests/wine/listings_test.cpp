/*
 * Both listings end to end over registrations in the stand-in registry:
 * merged decoder lists in registry order, result codes passed through
 * unchanged, and the COM task memory that a call leaves behind (exactly
 * the 1024-byte list on success, nothing on failure).  The main thread
 * never initialises COM: the playback listing needs none.
 */
#include "pellorvane_test.h"

#include <vector>

using standin::decoder_category;
using standin::encoder_category;
using standin::RegistryRoot;

// Shared by all the tests here. TestListAllocationFails also uses it to make allocations fail, so
// it stays registered until main has run them all.
static TaskMemorySpy spy;
static bool spy_registered;

// Passes the spy on only if it was registered. The caller's line goes along so that a failure is
// reported where the test made the call.
static Listing CallWatched(int line, LONG(__cdecl *listing)(LPWSTR *))
{
    return CallListing(line, listing, spy_registered ? &spy : NULL);
}

/* A property as registered: a text, another registry kind, or absent (NULL). */
struct Value
{
    const wchar_t *text;
    DWORD kind = REG_SZ;
};

// One component with both properties; {} leaves a property out, while {L""} registers an empty
// text. The scenarios tell the two apart.
struct Decoder
{
    DWORD order;
    Value format;
    Value format_ex;
};

// Writes one property in the registry kind that the value asks for. A NULL text writes nothing, so
// the property is truly absent.
static void RegisterValue(const RegistryRoot &root, const GUID &component, const wchar_t *property,
                          const Value &value)
{
    if (!value.text)
        return;
    if (value.kind == REG_DWORD)
    {
        // For REG_DWORD the text serves only as a sign that the value is present; this number is
        // what gets written.
        DWORD number = 7;
        ok(root.SetValue(decoder_category, component, property, REG_DWORD, &number, sizeof(number)) == 0,
           "registration failed");
        return;
    }
    // For the other kinds the same wide text is written whatever the kind, so only the kind can
    // make the listing ignore it.
    ok(root.SetValue(decoder_category, component, property, value.kind, value.text,
                     static_cast<DWORD>((wcslen(value.text) + 1) * sizeof(wchar_t))) == 0,
       "registration failed");
}

// Builds a registry root for each scenario and compares the whole list. A last case, with its own
// root, fills the list to its capacity, where only the beginning and the length are checked.
static void TestPlaybackScenarios(const PellorvaneDll &dll)
{
    const std::wstring long_value(600, L'a');         /* 1202 bytes: more than the value buffer */
    // 511 characters and the terminator make 512 * 2 = 1024 bytes, the largest text that still
    // fits; long_value lies beyond it.
    const std::wstring fitting_value(511, L'b');      /* exactly the 1024-byte value buffer */
    // Leaves 6 of the 511 units free: ",mp3" brings the list to 509, and ",wma" would then need
    // 513.
    const std::wstring nearly_full(505, L'c');
    // The first value is taken as it stands, with its spaces, empty names and repeats; later ones
    // are split at commas and add only names not yet found in the list. With "mp3,wma" present,
    // "mp,ma,MP3,a" adds just MP3, because mp, ma and a occur inside it and case counts. In the
    // registry order scenario, order 1 gives mp3 and wma, then order 2 gives wav and ogg.
    const struct
    {
        const char *name;
        std::vector<Decoder> decoders;
        // Like some of the formats, this may point into the strings declared above, which
        // therefore have to outlive the table.
        const wchar_t *expected;
    } scenarios[] = {
        {"no decoders", {}, L""},
        {"first value copied whole", {{1, {L"wma, mp3,,wma"}, {}}}, L"wma, mp3,,wma"},
        {"components in registry order, Media Format before Ex",
         {{2, {L"wav,mp3"}, {L"ogg"}}, {1, {L"mp3"}, {L"wma,,mp3,"}}},
         L"mp3,wma,wav,ogg"},
        {"Ex alone, first met, copied whole", {{1, {}, {L",ogg,,ogg"}}, {2, {L"mp3"}, {}}}, L",ogg,,ogg,mp3"},
        {"names compared exactly, as substrings", {{1, {L"mp3,wma"}, {}}, {2, {L"mp,ma,MP3,a"}, {}}}, L"mp3,wma,MP3"},
        {"known names add nothing", {{1, {L"wma, mp3"}, {}}, {2, {L"mp3"}, {L"wma"}}}, L"wma, mp3"},
        {"empty first value leaves the list empty", {{1, {L""}, {}}, {2, {L"mp3,,mp3"}, {}}}, L"mp3,,mp3"},
        {"commas only add nothing", {{1, {L"mp3"}, {L",,,"}}}, L"mp3"},
        {"values that are not text ignored",
         {{1, {L"7", REG_DWORD}, {L"wav"}},
          {2, {L"mp3", REG_EXPAND_SZ}, {L"ogg", REG_MULTI_SZ}},
          {3, {L"aac", REG_BINARY}, {L"flac"}}},
         L"wav,flac"},
        {"value too long for the buffer skipped", {{1, {long_value.c_str()}, {L"mp3"}}}, L"mp3"},
        {"value filling the buffer copied whole", {{1, {fitting_value.c_str()}, {}}}, fitting_value.c_str()},
    };
    for (const auto &scenario : scenarios)
    {
        check::context = scenario.name;
        // A new root per round, so that no scenario sees the components of the one before.
        RegistryRoot root(L"playback");
        for (const Decoder &decoder : scenario.decoders)
        {
            GUID component = standin::NewGuid();
            ok(root.SetOrder(decoder_category, component, decoder.order) == 0, "registration failed");
            // The two properties are registered independently, so a scenario can have Ex without
            // Media Format, or one of them in a kind that is ignored.
            RegisterValue(root, component, L"Media Format", decoder.format);
            RegisterValue(root, component, L"Media Format Ex", decoder.format_ex);
        }
        Listing seen = CallWatched(__LINE__, dll.playback_formats);
        ok(seen.result == 0, "result %#lx", seen.result);
        ok(seen.formats == scenario.expected, "list %s", check::Text(seen.formats).c_str());
    }

    /* The capacity is 511 code units: later names may be dropped, the block never overrun. */
    check::context = "list at capacity";
    RegistryRoot root(L"playback-full");
    root.AddComponent(decoder_category, standin::NewGuid(), 1, {{L"Media Format", nearly_full}});
    root.AddComponent(decoder_category, standin::NewGuid(), 2, {{L"Media Format", L"mp3,wma,wav"}});
    Listing seen = CallWatched(__LINE__, dll.playback_formats);
    ok(seen.result == 0, "result %#lx", seen.result);
    // Which of the three later names fit is left open. Required are the first value unharmed at
    // the front and a length that leaves room for the terminator in 512 units.
    ok(seen.formats.compare(0, nearly_full.size(), nearly_full) == 0 && seen.formats.size() <= 511,
       "list of %zu units: %s", seen.formats.size(), check::Text(seen.formats.substr(nearly_full.size())).c_str());
}

/* Components that vanish between the count and the fill call are simply not visited. */
static void TestFillShorterThanCount(const PellorvaneDll &dll)
{
    check::context = "fill call returns fewer than counted";
    // Three components are registered and counted, but the fill call is limited to two.
    RegistryRoot root(L"fill-limit");
    root.AddComponent(decoder_category, standin::NewGuid(), 1, {{L"Media Format", L"mp3"}});
    root.AddComponent(decoder_category, standin::NewGuid(), 2, {{L"Media Format", L"wma"}});
    root.AddComponent(decoder_category, standin::NewGuid(), 3, {{L"Media Format", L"wav"}});
    // The listing must go by what the fill call returned: mp3 and wma appear, and the third
    // counted entry is not read.
    root.SetFillLimit(decoder_category, 2);
    Listing seen = CallWatched(__LINE__, dll.playback_formats);
    ok(seen.result == 0 && seen.formats == L"mp3,wma", "result %#lx, list %s", seen.result,
       check::Text(seen.formats).c_str());
    // Here 0 means that no entry is returned, not that the limit is lifted, so an empty list and
    // success are expected even though the count was three.
    root.SetFillLimit(decoder_category, 0);
    seen = CallWatched(__LINE__, dll.playback_formats);
    ok(seen.result == 0 && seen.formats.empty(), "result %#lx, list %s", seen.result,
       check::Text(seen.formats).c_str());
}

/* The registry's codes come back unchanged, from either call, for either listing. */
static void TestResultCodesPassedThrough(const PellorvaneDll &dll)
{
    // Each case makes one of the two registry calls return a chosen code. Besides usual error
    // codes there are -1, -2, 1 and 0x7fffffff, so that a listing which tests only for negative
    // values, or maps failures to a code of its own, is caught.
    const struct
    {
        const char *name;
        const wchar_t *category;
        // True puts the code on the fill call, false on the count call that comes before it.
        bool fill_call;
        DWORD code;
        LONG(__cdecl *listing)(LPWSTR *);
    } scenarios[] = {
        {"playback: count call fails", decoder_category, false, 0x51580099, dll.playback_formats},
        {"playback: fill call fails", decoder_category, true, 0x80004005, dll.playback_formats},
        {"playback: count call gives -1", decoder_category, false, 0xffffffff, dll.playback_formats},
        {"playback: fill call gives 1", decoder_category, true, 1, dll.playback_formats},
        {"encoder: count call fails", encoder_category, false, 0x51580098, dll.encoder_formats},
        {"encoder: fill call fails", encoder_category, true, 0x8007000e, dll.encoder_formats},
        {"encoder: count call gives -2", encoder_category, false, 0xfffffffe, dll.encoder_formats},
        {"encoder: fill call gives 0x7fffffff", encoder_category, true, 0x7fffffff, dll.encoder_formats},
    };
    for (const auto &scenario : scenarios)
    {
        check::context = scenario.name;
        RegistryRoot root(L"codes");
        // Both categories get a component, so that the listing which is not made to fail has
        // something to read.
        root.AddComponent(decoder_category, standin::NewGuid(), 1, {{L"Media Format", L"mp3"}});
        /* No filter class behind it: the encoder list is empty, but the call succeeds. */
        root.AddComponent(encoder_category, standin::NewGuid(), 1, {{L"Media Format", L"aac"}});
        if (scenario.fill_call)
            root.SetFillResult(scenario.category, scenario.code);
        else
            root.SetCountResult(scenario.category, scenario.code);
        Listing seen = CallWatched(__LINE__, scenario.listing);
        // The code is kept as a DWORD and compared as the LONG that the listing returns:
        // 0xffffffff is expected as -1.
        ok(seen.result == static_cast<LONG>(scenario.code), "result %#lx, expected %#lx", seen.result,
           static_cast<LONG>(scenario.code));
        /* The other listing is not affected. */
        bool playback_failed = scenario.listing == dll.playback_formats;
        // The second call runs under the same root while the code is still set, which shows that
        // it applies to one category only.
        seen = CallWatched(__LINE__, playback_failed ? dll.encoder_formats : dll.playback_formats);
        ok(seen.result == 0, "other listing gave %#lx", seen.result);
        ok(seen.formats == (playback_failed ? L"" : L"mp3"), "other listing gave %s",
           check::Text(seen.formats).c_str());
    }

    /* A registry library that cannot even find its registrations. */
    for (auto listing : {dll.playback_formats, dll.encoder_formats})
    {
        check::context = "stand-in root unusable";
        RegistryRoot root(L"bad-root");
        // Set after the root object exists and before the call, so this is the value in force when
        // the listing runs.
        SetEnvironmentVariableW(QXSTANDIN_ROOT_VARIABLE, L"HKEY_USERS\\Nowhere");
        Listing seen = CallWatched(__LINE__, listing);
        ok(seen.result == QXSTANDIN_E_BAD_ROOT, "result %#lx", seen.result);
    }
}

/* With the list's allocation failing, both listings give -1 and keep nothing. */
static void TestListAllocationFails(const PellorvaneDll &dll)
{
    // The spy is what makes the allocation fail, so without it there is nothing to test.
    if (!spy_registered)
        return;
    for (auto listing : {dll.playback_formats, dll.encoder_formats})
    {
        check::context = listing == dll.playback_formats ? "playback: no memory for the list"
                                                         : "encoder: no memory for the list";
        RegistryRoot root(L"no-memory");
        root.AddComponent(decoder_category, standin::NewGuid(), 1, {{L"Media Format", L"mp3"}});
        // Aims at the list by its size of 1024 bytes, so that allocations of other sizes still
        // succeed.
        spy.FailAllocationsOf(1024);
        Listing seen = CallWatched(__LINE__, listing);
        // Ends the failing right after the call, before the checks and the next listing can be
        // affected by it.
        spy.FailAllocationsOf(0);
        ok(seen.result == PELLORVANE_E_OUTOFMEMORY, "result %#lx", seen.result);
        // Matters most for the encoder listing, which uses COM: the early way out must leave the
        // thread as it was found.
        ok(CurrentApartment() == -1, "COM left initialised: apartment %d", CurrentApartment());
    }
}

// Registers the spy once around all the tests. If the DLL did not load there is nothing to call,
// so the run finishes with that failure.
int main()
{
    PellorvaneDll dll = LoadPellorvane();
    if (!dll.module)
        return check::Finish("listings_test");
    spy_registered = spy.Register();

    TestPlaybackScenarios(dll);
    TestFillShorterThanCount(dll);
    TestResultCodesPassedThrough(dll);
    TestListAllocationFails(dll);

    // Clears the last test's name, so that a failure below is not reported as part of it.
    check::context = NULL;
    // Run after every test, so it covers the whole sequence of calls made on this thread.
    ok(CurrentApartment() == -1, "COM initialised on the main thread: apartment %d", CurrentApartment());
    if (spy_registered)
        spy.Revoke();
    return check::Finish("listings_test");
}
