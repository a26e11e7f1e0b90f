/*
 * The encoder listing through Wine's real COM: CoCreateInstance of stand-in
 * filter classes registered in the prefix, and of Wine's own DirectShow
 * filters.  Each scenario checks the list, which classes were created (the
 * encoder class table's or the component's own), and that every instance
 * was released again.
 *
 * Registers the table's fixed CLSIDs: runs under the RESOURCE_LOCK
 * pellorvane_encoder_class_table.
 */
#include "pellorvane_test.h"

#include <strmif.h>

#include <memory>
#include <vector>

using standin::encoder_category;
using standin::FilterClassRegistration;
using standin::FilterKind;
using standin::RegistryRoot;

/* The encoder class table, written out here rather than taken from the library. */
static const CLSID mp3_class = {0x8269aa62, 0x4083, 0x4039, {0xa9, 0x87, 0xaa, 0xfc, 0x46, 0xf5, 0x11, 0x32}};
static const CLSID wma_class = {0xc3ca19ec, 0x09cd, 0x4e72, {0xa5, 0xe3, 0x46, 0xed, 0x72, 0xab, 0x43, 0x4c}};
static const CLSID wav_class = {0x10f42382, 0x9799, 0x449b, {0x8d, 0x98, 0x49, 0x20, 0x87, 0x05, 0x02, 0x56}};

/* DirectShow filters that Wine 8 implements, and one it does not. */
static const wchar_t file_writer[] = L"{8596E5F0-0DA5-11D0-BD21-00A0C911CE86}";
static const wchar_t avi_mux[] = L"{E2510970-F137-11CE-8B67-00AA00A3F1A6}";
static const wchar_t smart_tee[] = L"{CC58E280-8AA1-11D1-B3F1-00AA003761C5}";
static const wchar_t asf_writer[] = L"{7C23220E-55BB-11D3-8B16-00C04FB6BD3D}"; /* WM ASF Writer: not in Wine */

/* How a class is registered for a scenario. */
enum class Class
{
    // The numeric values index the kinds table in RegisterClass, so the order here and the order
    // there must change together; none has to stay 0, the slot that is never looked up.
    none, /* not registered at all */
    filter,
    unknown_only,
    failing
};

// One component in the encoder category. The defaults make {1, L"mp3"} enough for an encoder with
// a text format, a fresh identifier and no class of its own, for which no object is expected.
struct Encoder
{
    // Decides the position in the list, not the place in the initialiser: the "registry order"
    // scenario writes 3, 1, 2 and expects the values of 1, 2, 3 in turn.
    DWORD order;
    const wchar_t *format;            /* "Media Format"; NULL: none */
    Class own = Class::none;          /* the component's own identifier as a stand-in class */
    LONG own_created = 0;             /* expected objects of that class */
    const wchar_t *identifier = NULL; /* a fixed identifier (Wine's classes); NULL: a fresh one */
    DWORD kind = REG_SZ;              /* registry kind of "Media Format" */
    // Written as "Media Format Ex". The scenario that sets it to wma expects neither that name in
    // the list nor an object of the wma row's class.
    const wchar_t *format_ex = NULL;
};

// A registry set-up together with the outcome it must give. The three Class fields say how the
// table's fixed CLSIDs are registered, independently of each encoder's own class.
struct Scenario
{
    const char *name;
    Class mp3, wma, wav;
    std::vector<Encoder> encoders;
    // Compared exactly, so the order, the case and the commas all count.
    const wchar_t *expected;
    // Objects expected from this one call. RunScenario compares differences, because the counters
    // carry on from one scenario to the next.
    LONG mp3_created, wma_created, wav_created;
};

// A value is matched against the table as a whole, without regard to case. In "a name listed
// once", both wav encoders create the wav row's class, which makes 2 objects although the name
// appears once; "wma,wav" equals no row, so its own class is created and only wma is new, giving
// "wav,wma". A matching row settles the choice even if its class fails or is missing: the
// component's own class is then not tried, hence the expected counts of 0.
static const Scenario scenarios[] = {
    {"table rows chosen in any case",
     Class::filter, Class::filter, Class::filter,
     {{1, L"mp3"}, {2, L"WMA"}, {3, L"wAv"}},
     L"mp3,WMA,wAv", 1, 1, 1},
    {"the table's class, not the component's own",
     Class::failing, Class::none, Class::filter,
     {{1, L"MP3", Class::filter, 0}, {2, L"wav", Class::failing, 0}},
     L"wav", 0, 0, 1},
    {"the component's own class when no row matches",
     Class::filter, Class::filter, Class::filter,
     {{1, L"ogg", Class::filter, 1},
      {2, L"mp3,wav", Class::filter, 1},
      {3, L"mp3 ", Class::failing, 0},
      {4, L"wma2"},
      {5, L"W\u00c1V", Class::unknown_only, 1}},
     L"ogg,mp3,wav", 0, 0, 0},
    {"classes that fail or lack IBaseFilter excluded",
     Class::unknown_only, Class::failing, Class::none,
     {{1, L"mp3"}, {2, L"wma"}, {3, L"wav"}, {4, L"flac", Class::unknown_only, 1}, {5, L"aac", Class::filter, 1}},
     L"aac", 1, 0, 0},
    {"a name listed once",
     Class::none, Class::none, Class::filter,
     {{1, L"wav"}, {2, L"wav"}, {3, L"wma,wav", Class::filter, 1}},
     L"wav,wma", 0, 0, 2},
    {"encoders without a text Media Format skipped",
     Class::filter, Class::filter, Class::filter,
     {{1, L"7", Class::filter, 0, NULL, REG_DWORD},
      {2, NULL, Class::filter, 0, NULL, REG_SZ, L"wma"},
      {3, L"wav", Class::filter, 0, NULL, REG_EXPAND_SZ},
      {4, L"ogg", Class::filter, 1}},
     L"ogg", 0, 0, 0},
    {"registry order",
     Class::filter, Class::filter, Class::filter,
     {{3, L"mp3"}, {1, L"wav"}, {2, L"aac,mp3", Class::filter, 1}},
     L"wav,aac,mp3", 1, 0, 1},
    {"no encoders", Class::filter, Class::filter, Class::filter, {}, L"", 0, 0, 0},
    {"Wine's own DirectShow filters",
     Class::none, Class::none, Class::none,
     {{1, L"avi", Class::none, 0, file_writer},
      {2, L"asf", Class::none, 0, asf_writer},
      {3, L"avi,mkv", Class::none, 0, avi_mux},
      {4, L"mp3", Class::none, 0, smart_tee}}, /* its row's class is missing: own class not tried */
     L"avi,mkv", 0, 0, 0},
};

static std::unique_ptr<FilterClassRegistration> RegisterClass(const CLSID &clsid, Class state)
{
    if (state == Class::none)
        return NULL;
    // Indexed by the value of Class. Slot 0 belongs to none, which has already returned, so its
    // entry only keeps the others in place: unknown_only is 2 and failing is 3.
    static const FilterKind kinds[] = {FilterKind::filter, FilterKind::filter, FilterKind::unknown_only,
                                       FilterKind::failing};
    // The failure code is passed for every kind but only shows for failing; TestStandinClasses
    // checks that the other kinds give their own results whatever code they were handed.
    auto registration = std::make_unique<FilterClassRegistration>(clsid, kinds[static_cast<int>(state)],
                                                                  CLASS_E_CLASSNOTAVAILABLE);
    ok(registration->status() == ERROR_SUCCESS, "registering %s failed: %ld",
       check::Text(standin::GuidText(clsid)).c_str(), registration->status());
    return registration;
}

// Registers the table's classes and the encoders, notes the creation counts, makes one listing
// call and then compares the list, the count differences and what is still alive. The spy may be
// NULL if it could not be registered.
static void RunScenario(const PellorvaneDll &dll, const standin::FilterCounters &counters, TaskMemorySpy *spy,
                        const Scenario &scenario)
{
    check::context = scenario.name;
    RegistryRoot root(L"encoder");
    // Holds the registrations until the function returns, so that they are in place during the
    // listing call and while the counters are read.
    std::vector<std::unique_ptr<FilterClassRegistration>> classes;
    classes.push_back(RegisterClass(mp3_class, scenario.mp3));
    classes.push_back(RegisterClass(wma_class, scenario.wma));
    classes.push_back(RegisterClass(wav_class, scenario.wav));

    // Runs parallel to scenario.encoders: index i is the same encoder in both, which the count
    // check at the end relies on.
    std::vector<GUID> own_classes;
    for (const Encoder &encoder : scenario.encoders)
    {
        // A fresh identifier per encoder keeps the components apart and gives each its own count,
        // even where two encoders have the same format.
        GUID component = standin::NewGuid();
        if (encoder.identifier)
            ok(IIDFromString(encoder.identifier, &component) == S_OK, "bad identifier");
        own_classes.push_back(component);
        // The class goes under the component's own identifier, which is where the listing looks
        // when no table row matches. For Wine's filters own is none, so their real registration is
        // left alone.
        classes.push_back(RegisterClass(component, encoder.own));
        ok(root.SetOrder(encoder_category, component, encoder.order) == 0, "registration failed");
        if (encoder.format)
        {
            // The data written for REG_DWORD. The format text is not written in that case, but it
            // must still be non-NULL, or the value would not be registered at all.
            DWORD number = 7;
            bool text = encoder.kind != REG_DWORD;
            // The size is in bytes and includes the terminator: "mp3" takes (3 + 1) * 2 = 8 bytes.
            ok(root.SetValue(encoder_category, component, L"Media Format", encoder.kind,
                             text ? static_cast<const void *>(encoder.format) : &number,
                             text ? static_cast<DWORD>((wcslen(encoder.format) + 1) * sizeof(wchar_t))
                                  : sizeof(number)) == 0,
               "registration failed");
        }
        if (encoder.format_ex)
            ok(root.SetText(encoder_category, component, L"Media Format Ex", encoder.format_ex) == 0,
               "registration failed");
    }

    // Same row order as table_expected and row_names below; the loops use one index for all three.
    const CLSID *table[] = {&mp3_class, &wma_class, &wav_class};
    // Baselines are needed because the table's CLSIDs are the same in every scenario, so earlier
    // scenarios have already added to their counts.
    LONG table_before[3];
    for (int row = 0; row < 3; ++row)
        table_before[row] = counters.Created(table[row]);
    // Taken before the call for the same reason: the identifiers of Wine's filters are fixed, not
    // fresh.
    std::vector<LONG> own_before;
    for (const GUID &own : own_classes)
        own_before.push_back(counters.Created(&own));

    // The only listing call of the scenario, placed between the two readings of the counters so
    // that the differences belong to it alone.
    Listing seen = CallListing(__LINE__, dll.encoder_formats, spy);
    // Success is expected in every scenario, including those whose classes fail or are missing:
    // such an encoder is left out of the list and does not fail the call.
    ok(seen.result == 0, "result %#lx", seen.result);
    ok(seen.formats == scenario.expected, "list %s, expected %s", check::Text(seen.formats).c_str(),
       check::Text(scenario.expected).c_str());

    const LONG table_expected[3] = {scenario.mp3_created, scenario.wma_created, scenario.wav_created};
    static const char *const row_names[3] = {"mp3", "wma", "wav"};
    for (int row = 0; row < 3; ++row)
    {
        // The listing can be right while the wrong class was used, so the count tells a table
        // row's class from the component's own.
        LONG created = counters.Created(table[row]) - table_before[row];
        ok(created == table_expected[row], "%s row's class created %ld times, expected %ld", row_names[row], created,
           table_expected[row]);
    }
    for (size_t i = 0; i < own_classes.size(); ++i)
    {
        LONG created = counters.Created(&own_classes[i]) - own_before[i];
        ok(created == scenario.encoders[i].own_created, "encoder %zu's own class created %ld times, expected %ld", i,
           created, scenario.encoders[i].own_created);
    }
    ok(counters.Live() == 0, "%ld filters still alive", counters.Live());
    // The thread was in no apartment before the call, so -1 here means that the listing undid
    // whatever COM initialisation it made.
    ok(CurrentApartment() == -1, "COM left initialised: apartment %d", CurrentApartment());
}

/* The stand-in classes behave as registered when created directly. */
static void TestStandinClasses(const standin::FilterCounters &counters)
{
    check::context = "stand-in classes";
    // S_OK rather than S_FALSE also shows that COM was not yet initialised on this thread, so the
    // scenarios left nothing behind.
    ok(CoInitialize(NULL) == S_OK, "CoInitialize failed");
    // The failure code matters for failing alone. An unknown_only object is created and counted
    // before the request for IBaseFilter is refused, hence E_NOINTERFACE with created at 1.
    const struct
    {
        FilterKind kind;
        HRESULT failure;
        HRESULT expected;
        LONG created;
    } cases[] = {
        {FilterKind::filter, E_FAIL, S_OK, 1},
        {FilterKind::unknown_only, E_FAIL, E_NOINTERFACE, 1},
        {FilterKind::failing, REGDB_E_CLASSNOTREG, REGDB_E_CLASSNOTREG, 0},
        {FilterKind::failing, E_OUTOFMEMORY, E_OUTOFMEMORY, 0},
    };
    for (const auto &c : cases)
    {
        GUID clsid = standin::NewGuid();
        // Lives for one round of the loop, so each case has its own class registration.
        FilterClassRegistration registration(clsid, c.kind, c.failure);
        IBaseFilter *filter = NULL;
        HRESULT result = CoCreateInstance(clsid, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                          reinterpret_cast<void **>(&filter));
        ok(result == c.expected, "kind %d: CoCreateInstance returned %#lx", static_cast<int>(c.kind), result);
        ok(counters.Created(&clsid) == c.created, "kind %d: %ld created", static_cast<int>(c.kind),
           counters.Created(&clsid));
        // One object is alive only if the caller received a pointer. For unknown_only the pointer
        // is NULL, so the object made on the way must already be gone.
        ok(counters.Live(&clsid) == (filter ? 1 : 0), "kind %d: %ld alive", static_cast<int>(c.kind),
           counters.Live(&clsid));
        if (filter)
        {
            // Starts as GUID_NULL so that a GetClassID that succeeds without writing the
            // identifier is still caught.
            CLSID reported = GUID_NULL;
            ok(filter->GetClassID(&reported) == S_OK && IsEqualCLSID(reported, clsid), "GetClassID wrong");
            filter->Release();
        }
        ok(counters.Live(&clsid) == 0, "kind %d: %ld alive after Release", static_cast<int>(c.kind),
           counters.Live(&clsid));
    }

    /* A real filter's registration is never overwritten, nor removed. */
    CLSID writer;
    IIDFromString(file_writer, &writer);
    {
        // The inner block ends the object's life before File Writer is created below, so that
        // creation also checks that the destructor leaves a registration it did not make.
        FilterClassRegistration over_real(writer, FilterKind::failing);
        ok(over_real.status() == ERROR_ALREADY_EXISTS, "registration over File Writer gave %ld", over_real.status());
    }
    IBaseFilter *filter = NULL;
    HRESULT result =
        CoCreateInstance(writer, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void **>(&filter));
    ok(result == S_OK && filter, "File Writer afterwards: %#lx", result);
    if (filter)
        filter->Release();
    CoUninitialize();
}

// The scenarios run before TestStandinClasses because they need a thread without COM, while that
// test initialises it. Without the DLL or the counters nothing can be measured, so the run ends
// early.
int main()
{
    PellorvaneDll dll = LoadPellorvane();
    standin::FilterCounters counters;
    ok(counters.loaded(), "stand-in filter DLL not loaded from %s", check::Text(standin::FiltersDllPath()).c_str());
    if (!dll.module || !counters.loaded())
        return check::Finish("encoder_test");

    /* A crashed earlier run must not decide the rows registered as none. */
    for (const CLSID *row : {&mp3_class, &wma_class, &wav_class})
        standin::RemoveLeftoverFilterClass(*row);

    TaskMemorySpy spy;
    // If registering fails, the scenarios still run with a NULL spy, and there is nothing to
    // revoke afterwards.
    bool spy_registered = spy.Register();
    for (const Scenario &scenario : scenarios)
        RunScenario(dll, counters, spy_registered ? &spy : NULL, scenario);
    if (spy_registered)
        spy.Revoke();

    TestStandinClasses(counters);
    return check::Finish("encoder_test");
}
