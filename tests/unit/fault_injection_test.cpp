/*
 * Every call a listing makes into the registry, the heap, the task allocator
 * and COM, made to fail one at a time.  The failure points are counted from a
 * clean run, so a listing that starts making another call gets it failed too.
 * A failed enumeration gives the registry's code, a failed allocation -1, and
 * neither leaves anything allocated; a failed property read or filter
 * creation costs exactly that component's contribution and nothing else.
 */
#include <algorithm>
#include <cctype>
#include <sstream>

#include "format_rules.h"
#include "listing_fixture.h"

namespace {

const char16_t kDecoders[] = u"CATEGORY_Decoder_Unicode";
const char16_t kEncoders[] = u"CATEGORY_Encoder_Unicode";
// Two different codes, one positive and one negative, so the result tells which of the two calls
// failed, and a listing that treated just one sign as an error would be caught.
const LONG kCountCode = 0x7001;
const LONG kFillCode = -0x7002;

// Searches the table from row 0 and returns the class of the first row whose format text is
// exactly equal, so the case must match. An unknown format records a non-fatal failure and gives a
// zeroed CLSID, and the installer that asked for it carries on.
CLSID TableClass(const char *format)
{
    for (int row = 0; row < rules::kEncoderRowCount; ++row)
        if (std::string(rules::kEncoderRows[row].format) == format)
            return rules::EncoderClass<CLSID>(row);
    ADD_FAILURE() << "no table row " << format;
    return CLSID();
}

// The number n becomes the component's identifier through fake::Id, so a Creatable(fake::Id(n))
// call elsewhere refers to the same number. Components are appended, and their order decides the
// order of names in the listing.
void AddComponent(fake::Category &category, uint32_t n, std::vector<fake::Property> properties)
{
    category.components.push_back(fake::Component{fake::Id(n), std::move(properties)});
}

void Creatable(const CLSID &clsid)
{
    fake::world().com.classes.push_back(fake::FilterClass{clsid});
}

// The bytes stay a good text and just the type changes, so the type check alone can turn the value
// away. The type used for text in these tests is 2.
fake::Property NotText(const char16_t *name, const char16_t *value)
{
    fake::Property property = fake::Text(name, value);
    property.type = 7;
    return property;
}

// One world and the list it gives. The installer is a plain function pointer, so its lambda cannot
// capture; it has to build everything it needs, because the world is reset before each run.
struct Registration {
    const char *name;
    ListingFunction listing;
    void (*install)();
    std::u16string list; /* what the listing gives when nothing fails */
};

const Registration registrations[] = {
    {"three decoders, both properties", QXGetSupportedPlaybackFormat,
     [] {
         fake::Category &decoders = fake::AddCategory(kDecoders);
         // The first value is copied whole as "mp3,wma", then the second property adds "wav".
         // Component 2 adds just "ogg", since "wma" is already there, and component 3 adds just
         // "flac", its "aac" not being text.
         AddComponent(decoders, 1, {fake::Text(u"Media Format", u"mp3,wma"), fake::Text(u"Media Format Ex", u"wav")});
         AddComponent(decoders, 2, {fake::Text(u"Media Format", u"wma,ogg")});
         AddComponent(decoders, 3, {NotText(u"Media Format", u"aac"), fake::Text(u"Media Format Ex", u"flac,mp3")});
         /* Encoders are not the playback listing's business. */
         AddComponent(fake::AddCategory(kEncoders), 4, {fake::Text(u"Media Format", u"wmv")});
     },
     u"mp3,wma,wav,ogg,flac"},
    {"five encoders, table rows and own classes", QXGetSupportedMediaEncoderFormat,
     [] {
         fake::Category &encoders = fake::AddCategory(kEncoders);
         AddComponent(encoders, 1, {fake::Text(u"Media Format", u"mp3")});
         // Upper case here still goes with the "wav" table row made creatable below, while the
         // list keeps the spelling that was registered.
         AddComponent(encoders, 2, {fake::Text(u"Media Format", u"WAV")});
         AddComponent(encoders, 3, {fake::Text(u"Media Format", u"aac,ogg")});
         AddComponent(encoders, 4, {fake::Text(u"Media Format", u"wma")}); /* its filter is missing */
         // "opus" is missing from the expected list because an encoder contributes its "Media
         // Format" and not its "Media Format Ex".
         AddComponent(encoders, 5, {fake::Text(u"Media Format Ex", u"opus"), fake::Text(u"Media Format", u"flac")});
         Creatable(TableClass("mp3"));
         Creatable(TableClass("wav"));
         Creatable(fake::Id(3));
         Creatable(fake::Id(5));
     },
     u"mp3,WAV,aac,ogg,flac"},
    {"encoders on a thread the host put in an STA", QXGetSupportedMediaEncoderFormat,
     [] {
         fake::world().com.apartment = fake::Apartment::Sta;
         fake::Category &encoders = fake::AddCategory(kEncoders);
         AddComponent(encoders, 1, {fake::Text(u"Media Format", u"wma")});
         // A value of several names is checked through the component's own class, made creatable
         // below as fake::Id(2). It adds "mp3" and "ac3" but not the repeated "wma"; the later
         // "Mp3" is added because names are compared with case.
         AddComponent(encoders, 2, {fake::Text(u"Media Format", u"mp3,wma,ac3")});
         AddComponent(encoders, 3, {fake::Text(u"Media Format", u"Mp3")});
         Creatable(TableClass("wma"));
         Creatable(fake::Id(2));
         Creatable(TableClass("mp3"));
     },
     u"wma,mp3,ac3,Mp3"},
};

void PrintTo(const Registration &registration, std::ostream *out)
{
    *out << registration.name;
}

// The order must match the names array in Describe, which is indexed by the enumerator's value.
enum class Point { CountCall, FillCall, HeapAlloc, TaskAlloc, PropertyRead, Creation, ComInit };

struct FailurePoint {
    Point point;
    // Inject uses this for allocations, reads and creations. For the count call, the fill call and
    // COM initialisation it is ignored, and FailurePoints gives 0.
    long index; /* which call of its kind, from 0 */
};

std::string Describe(const FailurePoint &failure)
{
    static const char *const names[] = {"count call", "fill call", "heap allocation", "task allocation",
                                        "property read", "filter creation", "COM initialisation"};
    std::ostringstream text;
    text << names[static_cast<int>(failure.point)] << " #" << failure.index;
    return text.str();
}

/* What one clean run did. */
struct CleanRun {
    // These totals set how many failure points are generated; the two vectors below say what the
    // call at a given index was about.
    long heap_allocs, task_allocs, reads;
    std::vector<CLSID> created;
    // Kept in call order, so element i is the read that fail_read = i makes fail.
    std::vector<fake::CallRecord> property_reads;
};

// Has to come after Install, whose reset would otherwise discard the setting, and before the
// listing is called.
void Inject(const FailurePoint &failure)
{
    fake::World &world = fake::world();
    switch (failure.point)
    {
    case Point::CountCall: world.registry.count_result = kCountCode; break;
    case Point::FillCall: world.registry.fill_result = kFillCode; break;
    case Point::HeapAlloc: world.memory.fail_heap_alloc = failure.index; break;
    case Point::TaskAlloc: world.memory.fail_task_alloc = failure.index; break;
    case Point::PropertyRead: world.registry.fail_read = failure.index; break;
    case Point::Creation: world.com.fail_create = failure.index; break;
    // A genuine initialisation failure, unlike the changed-mode result COM gives on a thread that
    // already belongs to another kind of apartment.
    case Point::ComInit: world.com.init_failure = E_OUTOFMEMORY; break;
    }
}

// Registry codes come back unchanged and both kinds of allocation share one code. The default
// covers reads, creations and COM initialisation, which cost some formats but leave the listing
// successful.
LONG ExpectedResult(Point point)
{
    switch (point)
    {
    case Point::CountCall: return kCountCode;
    case Point::FillCall: return kFillCode;
    case Point::HeapAlloc:
    case Point::TaskAlloc: return PELLORVANE_E_OUTOFMEMORY;
    default: return PELLORVANE_OK;
    }
}

class FaultInjection : public FakeWorldTest, public ::testing::WithParamInterface<Registration> {
protected:
    void Install() const
    {
        fake::Reset();
        GetParam().install();
    }

    // Uses EXPECT because the ASSERT macros need a function returning void. A wrong result is
    // therefore reported and the measurements are still returned.
    CleanRun RunClean() const
    {
        Install();
        const Outcome outcome = CallListing(GetParam().listing);
        EXPECT_EQ(outcome.result, PELLORVANE_OK);
        EXPECT_EQ(outcome.list, GetParam().list);
        CleanRun run{World().memory.heap_allocs, World().memory.task_allocs, World().registry.reads,
                     World().com.created, {}};
        // The log also holds count and fill calls, so the reads are picked out to make their
        // positions agree with the index that fail_read counts.
        for (const fake::CallRecord &record : World().calls)
            if (record.call == fake::Call::Read)
                run.property_reads.push_back(record);
        return run;
    }

    // Turns the totals into one point per call. The first registration has 3 decoders read for 2
    // properties each, one heap and one task allocation and no creations: 2 + 1 + 1 + 6 = 10
    // points.
    static std::vector<FailurePoint> FailurePoints(const CleanRun &run)
    {
        std::vector<FailurePoint> points = {{Point::CountCall, 0}, {Point::FillCall, 0}};
        for (long i = 0; i < run.heap_allocs; ++i)
            points.push_back({Point::HeapAlloc, i});
        for (long i = 0; i < run.task_allocs; ++i)
            points.push_back({Point::TaskAlloc, i});
        for (long i = 0; i < run.reads; ++i)
            points.push_back({Point::PropertyRead, i});
        for (long i = 0; i < static_cast<long>(run.created.size()); ++i)
            points.push_back({Point::Creation, i});
        // The playback listing creates no filters and does not initialise COM, so it has no such
        // call to fail.
        if (!run.created.empty())
            points.push_back({Point::ComInit, 0});
        return points;
    }

    /*
     * The list a failed read or creation must leave: the clean registration
     * less that property, or less that filter class (each class is created
     * once in these registrations, so removing it removes one creation).
     */
    std::u16string ListWithout(const FailurePoint &failure, const CleanRun &run) const
    {
        // The expected list comes from running the listing on a reduced world, not from cutting
        // names out of the full list, because order can shift. Losing the first read of the first
        // registration gives "wav,wma,ogg,flac,mp3": "wma" and "mp3" now come in from later
        // components.
        Install();
        fake::World &world = World();
        if (failure.point == Point::PropertyRead)
        {
            const fake::CallRecord &read = run.property_reads.at(static_cast<std::size_t>(failure.index));
            // The record holds a component identifier but no category, so all categories are
            // searched. If the read was for a property the component does not have, nothing is
            // erased and the full list is expected.
            for (fake::Category &category : world.registry.categories)
                for (fake::Component &component : category.components)
                    if (component.id == read.id)
                        component.properties.erase(
                            std::remove_if(component.properties.begin(), component.properties.end(),
                                           [&](const fake::Property &p) { return p.name == read.name; }),
                            component.properties.end());
        }
        if (failure.point == Point::Creation)
        {
            const CLSID clsid = run.created.at(static_cast<std::size_t>(failure.index));
            std::vector<fake::FilterClass> &classes = world.com.classes;
            // Without the "mp3" table class, for example, the second registration is expected to
            // give "WAV,aac,ogg,flac".
            classes.erase(std::remove_if(classes.begin(), classes.end(),
                                         [&](const fake::FilterClass &c) { return c.clsid == clsid; }),
                          classes.end());
        }
        // A thread already in an STA can still create filters when the listing's own
        // initialisation fails, so there the classes stay and the full list is expected. Otherwise
        // the expected list is empty, though the call still succeeds.
        if (failure.point == Point::ComInit && world.com.apartment == fake::Apartment::None)
            world.com.classes.clear(); /* no apartment: nothing can be created */
        return CallListing(GetParam().listing).list;
    }
};

TEST_P(FaultInjection, EachFailurePointGivesItsCodeAndLeavesNothing)
{
    const CleanRun run = RunClean();
    // With too few reads the loop below would have hardly any failed reads to try and would pass
    // without proving much.
    ASSERT_GE(run.reads, 3) << "registration too small to exercise reads";
    for (std::size_t i = 0; i < run.created.size(); ++i)
        for (std::size_t j = i + 1; j < run.created.size(); ++j)
            ASSERT_NE(run.created[i], run.created[j]) << "a class created twice makes removal ambiguous";

    for (const FailurePoint &failure : FailurePoints(run))
    {
        SCOPED_TRACE(Describe(failure));
        const LONG expected = ExpectedResult(failure.point);
        // Must be computed before the failure is injected, because ListWithout rebuilds the world
        // and calls the listing itself. For a failing result the text is a placeholder and is not
        // compared.
        const std::u16string expected_list = expected == PELLORVANE_OK ? ListWithout(failure, run) : u"";

        // Rebuilding restores what ListWithout removed and clears its counters, so the checks
        // below see the failing run alone.
        Install();
        Inject(failure);
        const Outcome outcome = CallListing(GetParam().listing);
        const fake::World &world = World();

        EXPECT_EQ(outcome.result, expected);
        EXPECT_EQ(outcome.written, expected == PELLORVANE_OK) << "out-parameter written only on success";
        if (expected == PELLORVANE_OK)
        {
            EXPECT_EQ(outcome.list, expected_list);
        }
        EXPECT_EQ(fake::OutstandingHeapBlocks(), 0u) << "identifier array left behind";
        EXPECT_EQ(fake::OutstandingTaskBlocks(), 0u) << "format list left behind";
        EXPECT_EQ(world.memory.bad_frees, 0);
        EXPECT_EQ(world.com.live_instances, 0) << "a filter was not released";
        EXPECT_EQ(world.com.init_depth, 0) << "COM initialisation not undone";
        EXPECT_EQ(world.com.unbalanced_uninit, 0);
        // COM requires an uninitialise for each successful initialise and none for a failed one.
        if (failure.point == Point::ComInit)
        {
            EXPECT_EQ(world.com.uninit_calls, 0) << "uninitialised what it did not initialise";
        }
        /* Nothing is visited once enumeration or the list's allocation has failed. */
        if (expected != PELLORVANE_OK)
        {
            EXPECT_EQ(world.registry.reads, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Registrations, FaultInjection, ::testing::ValuesIn(registrations),
                         [](const ::testing::TestParamInfo<Registration> &case_info) {
                             // Test names may hold just letters, digits and underscores, so "three
                             // decoders, both properties" becomes
                             // "three_decoders__both_properties". The cast is needed because
                             // isalnum is undefined for negative char values.
                             std::string name;
                             for (const char *c = case_info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

} // namespace
