/* What both listings share: registry enumeration, result codes, ownership. */
#include "listing_fixture.h"
#include "pellorvane_internal.h"

// Declared here so the EntryPoint test can call it directly; the C linkage and signature must
// agree with the definition for the test to link.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

namespace {

// One listing under test and the category it reads. SetUp fills that category, so the tests below
// need no branch for which listing is running.
struct Listing {
    const char *name;
    ListingFunction function;
    const char16_t *category;
};

void PrintTo(const Listing &listing, std::ostream *out)
{
    *out << listing.name;
}

const Listing listings[] = {
    {"playback", QXGetSupportedPlaybackFormat, u"CATEGORY_Decoder_Unicode"},
    {"encoder", QXGetSupportedMediaEncoderFormat, u"CATEGORY_Encoder_Unicode"},
};

class BothListings : public FakeWorldTest, public ::testing::WithParamInterface<Listing> {
protected:
    /* Three components whose filters can all be created. */
    void SetUp() override
    {
        FakeWorldTest::SetUp();
        fake::Category &category = fake::AddCategory(GetParam().category);
        for (uint32_t n = 1; n <= 3; ++n)
        {
            // Builds "f1", "f2" and "f3". Adding n to the digit zero works for a single digit, so
            // the loop must not go past 9 without changing this.
            std::u16string format = u"f" + std::u16string(1, char16_t(u'0' + n));
            AddComponent(category, n, {fake::Text(u"Media Format", format)});
            // The class carries the component's own identifier, which lets the encoder listing
            // create the filter. The playback listing does not need it.
            World().com.classes.push_back(fake::FilterClass{fake::Id(n)});
        }
    }

    static int Count(fake::Call call)
    {
        int n = 0;
        for (const fake::CallRecord &record : World().calls)
            n += record.call == call;
        return n;
    }

    // Uses EXPECT throughout, so one leak does not hide another. The COM checks hold trivially for
    // the playback listing, which leaves COM alone.
    static void ExpectNothingLeft()
    {
        EXPECT_EQ(fake::OutstandingHeapBlocks(), 0u);
        EXPECT_EQ(fake::OutstandingTaskBlocks(), 0u);
        EXPECT_EQ(World().memory.bad_frees, 0);
        EXPECT_EQ(World().com.init_depth, 0);
        EXPECT_EQ(World().com.live_instances, 0);
    }
};

TEST_P(BothListings, SucceedsWithOneListAndOneArray)
{
    Outcome outcome = CallListing(GetParam().function);
    EXPECT_EQ(outcome.result, PELLORVANE_OK);
    EXPECT_EQ(outcome.list, u"f1,f2,f3");
    // Must be an ASSERT, since the next line indexes the vector. The 1024 bytes are the list
    // block's 512 two-byte units; the array is 3 identifiers of 16 bytes, 48 in all.
    ASSERT_EQ(World().memory.task_sizes.size(), 1u);
    EXPECT_EQ(World().memory.task_sizes[0], 1024u);
    ASSERT_EQ(World().memory.heap_sizes.size(), 1u);
    EXPECT_EQ(World().memory.heap_sizes[0], 3 * sizeof(GUID));
    ExpectNothingLeft();
}

TEST_P(BothListings, EnumeratesByCountThenFill)
{
    CallListing(GetParam().function);
    ASSERT_GE(World().calls.size(), 2u);
    EXPECT_EQ(World().calls[0].call, fake::Call::Count);
    EXPECT_EQ(World().calls[0].name, GetParam().category);
    EXPECT_EQ(World().calls[1].call, fake::Call::Fill);
    EXPECT_EQ(World().calls[1].name, GetParam().category);
    // The capacity offered to the fill call is the number the count call gave, here the three
    // components from SetUp.
    EXPECT_EQ(World().calls[1].capacity, 3u);
    EXPECT_EQ(Count(fake::Call::Count), 1);
    EXPECT_EQ(Count(fake::Call::Fill), 1);
    // The capacity field means something different for count and fill calls, so the condition lets
    // those pass and checks the size for reads.
    for (const fake::CallRecord &record : World().calls)
        EXPECT_TRUE(record.call != fake::Call::Read || record.capacity == 1024u)
            << "value buffer size handed to the registry: " << record.capacity;
}

/* Each way a listing can fail, and the code it must give. */
struct Failure {
    const char *what;
    // Changes a freshly restored world just before the call. It is a plain function pointer, so
    // the lambdas in the table cannot capture.
    void (*arrange)(fake::World &);
    LONG result;
};

// Registry codes of either sign must reach the caller unchanged, while the two allocation failures
// and the size overflow are all reported as -1.
const Failure failures[] = {
    {"count call fails", [](fake::World &w) { w.registry.count_result = 0x1234; }, 0x1234},
    {"count call fails negative", [](fake::World &w) { w.registry.count_result = -7; }, -7},
    {"fill call fails", [](fake::World &w) { w.registry.fill_result = 0x4321; }, 0x4321},
    {"format list allocation fails", [](fake::World &w) { w.memory.fail_task_alloc = 0; }, -1},
    {"identifier array allocation fails", [](fake::World &w) { w.memory.fail_heap_alloc = 0; }, -1},
    {"identifier array byte size overflows",
     [](fake::World &w) {
         // Makes the count call report the number below while the category still holds its three
         // components. In 32 bits the product wraps to 0, so an unchecked size would ask for a
         // tiny array.
         w.registry.lie_count = true;
         w.registry.count_reported = 0x10000000; /* 16 * this is 2^32 */
     },
     -1},
};

TEST_P(BothListings, EachFailureGivesItsCodeAndLeavesNothing)
{
    // Copied by value, because the cases alter the world. FreshWorld puts both copies back, so one
    // failure setting does not carry over into the next case.
    const fake::Registry registry = World().registry;
    const fake::Com com = World().com;
    for (const Failure &failure : failures)
    {
        SCOPED_TRACE(failure.what);
        FreshWorld(registry, com);
        failure.arrange(World());

        Outcome outcome = CallListing(GetParam().function);
        EXPECT_EQ(outcome.result, failure.result);
        EXPECT_FALSE(outcome.written) << "out-parameter written on failure";
        EXPECT_EQ(Count(fake::Call::Read), 0) << "components visited after a failure";
        // The identifier array is allocated before the format list, so when the list's allocation
        // fails this also shows that the array was given back.
        ExpectNothingLeft();
    }
}

// Fixes the order of work: the count call comes before both allocations, so when it fails there is
// nothing to free and no fill call to make.
TEST_P(BothListings, CountCallFailureAllocatesNothing)
{
    World().registry.count_result = 9;
    CallListing(GetParam().function);
    EXPECT_EQ(World().memory.heap_allocs, 0);
    EXPECT_EQ(World().memory.task_allocs, 0);
    EXPECT_EQ(Count(fake::Call::Fill), 0);
}

/* The array's byte size must fit in 32 bits; beyond that nothing is even tried. */
TEST_P(BothListings, OverflowingCountAllocatesNothing)
{
    struct {
        UINT32 count;
        // 0x0fffffff * 16 is 0xfffffff0, the largest size that fits, so one request is made, and
        // the listing still ends with -1. One more entry gives 2^32, and no request may be made at
        // all.
        long heap_requests;
    } cases[] = {{0xffffffffu, 0}, {0x10000000u, 0}, {0x0fffffffu, 1}};
    for (auto &c : cases)
    {
        SCOPED_TRACE(c.count);
        // Resets the counters so each case is counted from zero; the registry and COM parts of the
        // world stay as they are.
        World().memory = fake::Memory();
        World().registry.lie_count = true;
        World().registry.count_reported = c.count;
        EXPECT_EQ(CallListing(GetParam().function).result, -1);
        EXPECT_EQ(World().memory.heap_allocs, c.heap_requests);
        // Zero even where the heap was asked, because the list is requested after the identifier
        // array has been obtained.
        EXPECT_EQ(World().memory.task_allocs, 0);
    }
}

// An empty category is a success: the out-parameter is written and holds an empty list, not an
// error code.
TEST_P(BothListings, EmptyCategoryStillMakesTheFillCall)
{
    // Drops the category that SetUp filled, so the listing finds the empty one added next.
    World().registry.categories.clear();
    fake::AddCategory(GetParam().category);

    Outcome outcome = CallListing(GetParam().function);
    EXPECT_EQ(outcome.result, PELLORVANE_OK);
    EXPECT_TRUE(outcome.written);
    EXPECT_EQ(outcome.list, u"");
    ASSERT_EQ(Count(fake::Call::Fill), 1) << "a NULL array would only count again";
    EXPECT_EQ(World().calls[1].capacity, 0u);
    ExpectNothingLeft();
}

// The number visited is the smaller of what the fill call reports and what the array holds: min(2,
// 3) = 2, min(0, 3) = 0 and min(1000, 3) = 3. Trusting the 1000 would read past the array.
TEST_P(BothListings, VisitsOnlyWhatTheFillCallLeftValid)
{
    struct {
        const char *what;
        UINT32 reported;
        std::u16string list;
    } cases[] = {
        {"fewer than counted", 2, u"f1,f2"},
        {"none", 0, u""},
        {"more than the array holds", 1000, u"f1,f2,f3"},
    };
    const fake::Registry registry = World().registry;
    const fake::Com com = World().com;
    for (auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        FreshWorld(registry, com);
        World().registry.lie_fill = true;
        World().registry.fill_reported = c.reported;
        Outcome outcome = CallListing(GetParam().function);
        EXPECT_EQ(outcome.result, PELLORVANE_OK);
        EXPECT_EQ(outcome.list, c.list);
        ExpectNothingLeft();
    }
}

/* A fill call that claims entries it did not write leaves them GUID_NULL,
 * never stale identifiers from the heap. */
TEST_P(BothListings, EntriesTheFillCallDidNotWriteAreNull)
{
    World().registry.lie_count = true;
    // The array gets five entries but three components exist. The fill call claims five, so the
    // last two are visited as they were allocated and must be zero.
    World().registry.count_reported = 5;
    World().registry.lie_fill = true;
    World().registry.fill_reported = 5;

    Outcome outcome = CallListing(GetParam().function);
    EXPECT_EQ(outcome.result, PELLORVANE_OK);
    EXPECT_EQ(outcome.list, u"f1,f2,f3");
    std::vector<GUID> read;
    // The playback listing also reads "Media Format Ex"; keeping one property name gives one entry
    // per visited component for both listings.
    for (const fake::CallRecord &record : World().calls)
        if (record.call == fake::Call::Read && record.name == u"Media Format")
            read.push_back(record.id);
    // GUID() is all zeros, which is GUID_NULL. No component has that identifier, so the two extra
    // visits add nothing to the list.
    const std::vector<GUID> expected = {fake::Id(1), fake::Id(2), fake::Id(3), GUID(), GUID()};
    EXPECT_EQ(read, expected);
}

// Reporting 2 while 3 are registered stands for a component added between the two calls. The third
// is left out without an error, and the array is not overrun.
TEST_P(BothListings, CountGrowingBeforeTheFillIsBoundedToTheArray)
{
    World().registry.lie_count = true;
    World().registry.count_reported = 2;
    Outcome outcome = CallListing(GetParam().function);
    EXPECT_EQ(outcome.result, PELLORVANE_OK);
    EXPECT_EQ(outcome.list, u"f1,f2");
    EXPECT_EQ(World().calls[1].capacity, 2u);
}

INSTANTIATE_TEST_SUITE_P(Listings, BothListings, ::testing::ValuesIn(listings),
                         [](const ::testing::TestParamInfo<Listing> &case_info) { return std::string(case_info.param.name); });

// Calls the internal functions directly, without a listing around them. Component 1 starts with no
// properties and each test stores the one it needs.
class TextProperty : public FakeWorldTest {
protected:
    void SetUp() override
    {
        FakeWorldTest::SetUp();
        fake::Category &category = fake::AddCategory(u"CATEGORY_Decoder_Unicode");
        AddComponent(category, 1, {});
        ASSERT_EQ(EnumerateCategory(u"CATEGORY_Decoder_Unicode", &components_), 0);
    }
    void TearDown() override
    {
        // Runs before the base class's teardown, undoing SetUp in reverse, so the component list
        // is released while the fixture's world is still in place.
        ReleaseComponentList(&components_);
        FakeWorldTest::TearDown();
    }
    // Replaces all properties of the one registered component, so a test sees just the last one
    // stored.
    void Store(fake::Property property)
    {
        World().registry.categories[0].components[0].properties = {property};
    }
    // Zeroed because TearDown also runs when SetUp stops at a failed assertion, and it must not
    // pass on uninitialised memory.
    ComponentList components_ = {};
};

// Both conditions are needed: a result of 0 and type 2. The failed reads still carry type 2 and
// real bytes, so checking the type alone would accept them.
TEST_F(TextProperty, AcceptsOnlyASuccessfulTextRead)
{
    struct {
        const char *what;
        LONG result;
        LONG type;
        bool accepted;
    } cases[] = {
        {"text", 0, 2, true},
        {"binary", 0, 3, false},
        {"number", 0, 4, false},
        {"type 0", 0, 0, false},
        {"failed read of a text", 0x99, 2, false},
        {"failed read, negative code", -1, 2, false},
    };
    for (auto &c : cases)
    {
        fake::Property property = fake::Text(u"Media Format", u"mp3");
        property.result = c.result;
        property.type = c.type;
        Store(property);
        WCHAR value[VALUE_BUFFER_CHARS];
        EXPECT_EQ(ReadTextProperty(fake::Id(1), u"Media Format", value), c.accepted) << c.what;
    }
    WCHAR value[VALUE_BUFFER_CHARS];
    EXPECT_FALSE(ReadTextProperty(fake::Id(1), u"Media Format Ex", value)) << "missing property";
    EXPECT_FALSE(ReadTextProperty(fake::Id(2), u"Media Format", value)) << "unknown component";
}

TEST_F(TextProperty, UnterminatedTextEndsAtTheBuffer)
{
    fake::Property property;
    property.name = u"Media Format";
    // The bytes are stored without a terminator, so the end of the text has to come from the
    // reader.
    const std::u16string units(VALUE_BUFFER_CHARS + 40, u'q'); /* more than the buffer holds, no NUL */
    property.bytes.assign(reinterpret_cast<const BYTE *>(units.data()),
                          reinterpret_cast<const BYTE *>(units.data() + units.size()));
    Store(property);

    WCHAR value[VALUE_BUFFER_CHARS + 8];
    std::fill(std::begin(value), std::end(value), u'!');
    // ReadTextProperty takes an array of exactly VALUE_BUFFER_CHARS units, so the larger array's
    // front is viewed as one. The 8 units behind it keep their '!' unless the read runs over.
    WCHAR(&buffer)[VALUE_BUFFER_CHARS] = *reinterpret_cast<WCHAR(*)[VALUE_BUFFER_CHARS]>(value);
    ASSERT_TRUE(ReadTextProperty(fake::Id(1), u"Media Format", buffer));
    // The last unit of the buffer is given up for the terminator, so one unit fewer than the
    // buffer's size survives.
    EXPECT_EQ(std::u16string(buffer), std::u16string(VALUE_BUFFER_CHARS - 1, u'q'));
    EXPECT_EQ(value[VALUE_BUFFER_CHARS], u'!') << "wrote past the value buffer";
}

TEST_F(TextProperty, ShortWriteWithoutTerminatorLeavesNoStaleUnits)
{
    fake::Property property;
    property.name = u"Media Format";
    const char16_t units[] = {u'w', u'a', u'v'};
    property.bytes.assign(reinterpret_cast<const BYTE *>(units), reinterpret_cast<const BYTE *>(units + 3));
    Store(property);

    WCHAR value[VALUE_BUFFER_CHARS];
    // Filled with 'x' so that units left over from before the read would show up as "wavxxx"
    // instead of "wav".
    std::fill(std::begin(value), std::end(value), u'x');
    ASSERT_TRUE(ReadTextProperty(fake::Id(1), u"Media Format", value));
    EXPECT_EQ(std::u16string(value), u"wav");
}

// Windows treats FALSE on process attach as a failed load, so the entry point must return TRUE
// there. The other notifications are held to the same answer, with a null instance handle.
TEST(EntryPoint, AcceptsEveryNotification)
{
    for (DWORD reason : {DWORD(DLL_PROCESS_ATTACH), DWORD(DLL_THREAD_ATTACH), DWORD(DLL_THREAD_DETACH), DWORD(DLL_PROCESS_DETACH)})
        EXPECT_EQ(DllMain(nullptr, reason, nullptr), TRUE) << "reason " << reason;
}

} // namespace
