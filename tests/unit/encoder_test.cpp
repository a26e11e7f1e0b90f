/* The encoder listing: a component counts only when its filter can be created. */
#include "encoder_classes.h"
#include "listing_fixture.h"

namespace {

// Finds the table row whose format equals the given text exactly, case included, and returns its
// class. The row's format is wrapped in a string so that characters are compared, not pointers.
const CLSID &TableClass(const char16_t *format)
{
    for (const EncoderClass &row : encoder_classes)
        if (std::u16string(row.format) == format)
            return row.clsid;
    // A non-fatal failure, because a fatal one needs a function returning void. The test is marked
    // failed and goes on with the first row, so the returned reference is still valid.
    ADD_FAILURE() << "no table row";
    return encoder_classes[0].clsid;
}

// Each test starts with one empty encoder category, reached through encoders_. A test that loops
// over cases must assign encoders_ again after FreshWorld, because the pointer belongs to the
// world before the reset.
class Encoder : public FakeWorldTest {
protected:
    void SetUp() override
    {
        // The base goes first: its reset would otherwise discard the category added below.
        FakeWorldTest::SetUp();
        encoders_ = &fake::AddCategory(u"CATEGORY_Encoder_Unicode");
    }
    void AddEncoder(uint32_t n, const char16_t *format)
    {
        // The identifier fake::Id(n) is also the class the listing tries to create when the format
        // matches no table row.
        AddComponent(*encoders_, n, {fake::Text(u"Media Format", format)});
    }
    static void Creatable(const CLSID &clsid) { World().com.classes.push_back(fake::FilterClass{clsid}); }

    /* The listing left COM and the instances as it found them. */
    static void ExpectBalanced()
    {
        EXPECT_EQ(World().com.init_depth, 0);
        EXPECT_EQ(World().com.unbalanced_uninit, 0);
        EXPECT_EQ(World().com.live_instances, 0) << "an instance was not released";
        EXPECT_EQ(World().com.bad_arguments, 0);
    }
    fake::Category *encoders_ = nullptr;
};

// The whole value is matched, not its parts: "mp3,wav" is the eighth case, matches no row, and so
// must lead to an attempt on fake::Id(8).
TEST_F(Encoder, TableRowsAreChosenFoldingOnlyAsciiCapitals)
{
    struct {
        const char16_t *value;
        const char16_t *row; /* the table row whose class must be tried, or nullptr for the own identifier */
    } cases[] = {
        {u"mp3", u"mp3"},        {u"MP3", u"mp3"},          {u"Mp3", u"mp3"},  {u"wma", u"wma"},
        {u"WmA", u"wma"},        {u"wav", u"wav"},          {u"WAV", u"wav"},  {u"mp3,wav", nullptr},
        {u"mp3 ", nullptr},      {u" wav", nullptr},        {u"mp", nullptr},  {u"mp33", nullptr},
        {u"wav,", nullptr},      {u"\uff2d\uff30\uff13", nullptr} /* fullwidth MP3 */,
        {u"m\u0050" u"3", u"mp3"} /* U+0050 is plain P */, {u"w\u00c1v", nullptr},
        {u"", nullptr},
    };
    uint32_t n = 0;
    for (auto &c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::u16string(c.value)));
        encoders_ = &FreshWorld(u"CATEGORY_Encoder_Unicode");
        AddEncoder(++n, c.value);
        // No class is registered here, so nothing can be listed. The outcome is ignored and only
        // the recorded creation attempt is checked.
        CallListing(QXGetSupportedMediaEncoderFormat);
        // Fatal, since the next line indexes the first element; a failure ends the whole test, not
        // just this case.
        ASSERT_EQ(World().com.created.size(), 1u);
        EXPECT_EQ(World().com.created[0], c.row ? TableClass(c.row) : fake::Id(n));
    }
}

TEST_F(Encoder, ListsOnlyEncodersWhoseFilterIsCreated)
{
    AddEncoder(1, u"MP3");            /* table class, creatable */
    AddEncoder(2, u"wma");            /* table class, not registered */
    AddEncoder(3, u"ogg,opus");       /* own class, creatable */
    AddEncoder(4, u"flac");           /* own class, not registered */
    AddEncoder(5, u"wav");            /* table class, creatable */
    AddEncoder(6, u"wav");            /* same name again */
    Creatable(TableClass(u"mp3"));
    Creatable(TableClass(u"wav"));
    Creatable(fake::Id(3));

    Outcome outcome = CallListing(QXGetSupportedMediaEncoderFormat);
    EXPECT_EQ(outcome.result, PELLORVANE_OK);
    // The component's own spelling is kept, so "MP3" stays in capitals although its class came
    // from the "mp3" row. The second "wav" adds nothing.
    EXPECT_EQ(outcome.list, u"MP3,ogg,opus,wav");
    // One attempt per component: the sixth is tried too, although its name is already listed by
    // then.
    EXPECT_EQ(World().com.created.size(), 6u);
    EXPECT_EQ(World().com.created_without_com, 0) << "filters created outside the listing's apartment";
    ExpectBalanced();
}

TEST_F(Encoder, TheInstanceDecidesNotTheStatus)
{
    struct {
        const char *what;
        HRESULT result;
        bool gives_instance;
        bool listed;
    } cases[] = {
        {"created", S_OK, true, true},
        {"success code without an instance", S_OK, false, false},
        {"S_FALSE with an instance", S_FALSE, true, true},
        {"failure code with an instance", E_NOINTERFACE, true, true},
        {"no interface", E_NOINTERFACE, false, false},
        {"class not registered", REGDB_E_CLASSNOTREG, false, false},
    };
    for (auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        encoders_ = &FreshWorld(u"CATEGORY_Encoder_Unicode");
        // This format has no table row, so the class tried is the component's own identifier,
        // registered below with the case's status.
        AddEncoder(1, u"aac");
        World().com.classes.push_back(fake::FilterClass{fake::Id(1), c.result, c.gives_instance});
        EXPECT_EQ(CallListing(QXGetSupportedMediaEncoderFormat).list, c.listed ? u"aac" : u"");
        // Also covers the failure code that comes with an instance: that instance must be released
        // like any other.
        ExpectBalanced();
    }
}

TEST_F(Encoder, ReadsOnlyMediaFormat)
{
    AddComponent(*encoders_, 1, {fake::Text(u"Media Format Ex", u"mp3")});
    fake::Property binary = fake::Text(u"Media Format", u"wav");
    // Same name and characters as a usable value, but no longer of the text type, so it must be
    // ignored.
    binary.type = 3;
    AddComponent(*encoders_, 2, {binary});
    // Every class that could be tried is creatable, so an empty list can only mean that the values
    // were not accepted.
    Creatable(fake::Id(1));
    Creatable(TableClass(u"mp3"));
    Creatable(TableClass(u"wav"));

    Outcome outcome = CallListing(QXGetSupportedMediaEncoderFormat);
    EXPECT_EQ(outcome.result, PELLORVANE_OK);
    EXPECT_EQ(outcome.list, u"");
    EXPECT_TRUE(World().com.created.empty()) << "creation tried without a text value";
    // Records of other calls pass; a read under any other name, such as "Media Format Ex", fails.
    for (const fake::CallRecord &record : World().calls)
        EXPECT_TRUE(record.call != fake::Call::Read || record.name == u"Media Format");
}

// The first component is skipped because its table class is not registered. The second is then
// copied as it stands, with its empty entry, repeated "ogg" and space. Of the third only "aac" is
// new: "opus" counts as present even though a space precedes it in the list.
TEST_F(Encoder, FirstCreatableValueIsCopiedWhole)
{
    AddEncoder(1, u"mp3");
    AddEncoder(2, u"ogg,,ogg, opus");
    AddEncoder(3, u"opus,ogg,aac");
    Creatable(fake::Id(2));
    Creatable(fake::Id(3));
    EXPECT_EQ(CallListing(QXGetSupportedMediaEncoderFormat).list, u"ogg,,ogg, opus,aac");
}

/* CoUninitialize exactly when CoInitialize took a reference, on every exit. */
TEST_F(Encoder, ComInitialisationIsBalancedOnEveryExit)
{
    struct Exit {
        const char *what;
        // Applied after the world is filled, to make one step of the listing fail; the lambdas
        // capture nothing, so they convert to plain function pointers.
        void (*arrange)(fake::World &);
        LONG result;
    };
    const Exit exits[] = {
        {"success", [](fake::World &) {}, 0},
        {"count call fails", [](fake::World &w) { w.registry.count_result = 3; }, 3},
        {"fill call fails", [](fake::World &w) { w.registry.fill_result = 4; }, 4},
        {"array allocation fails", [](fake::World &w) { w.memory.fail_heap_alloc = 0; }, -1},
        {"list allocation fails", [](fake::World &w) { w.memory.fail_task_alloc = 0; }, -1},
    };
    struct Thread {
        const char *what;
        fake::Apartment apartment;
        HRESULT init_failure;
        // S_FALSE also takes a reference and needs its CoUninitialize, while RPC_E_CHANGED_MODE
        // takes none.
        int uninits; /* CoUninitialize calls the listing must make */
    };
    // S_OK as init_failure means that no failure is forced; the status then follows from the
    // apartment.
    const Thread threads[] = {
        {"no apartment (S_OK)", fake::Apartment::None, S_OK, 1},
        {"already STA (S_FALSE)", fake::Apartment::Sta, S_OK, 1},
        {"MTA (RPC_E_CHANGED_MODE)", fake::Apartment::Mta, S_OK, 0},
        {"initialisation fails", fake::Apartment::None, E_OUTOFMEMORY, 0},
    };
    for (const Thread &thread : threads)
    {
        for (const Exit &exit : exits)
        {
            SCOPED_TRACE(std::string(thread.what) + ", " + exit.what);
            // A new world for each of the 20 combinations, so the call counters below cover a
            // single listing.
            encoders_ = &FreshWorld(u"CATEGORY_Encoder_Unicode");
            AddEncoder(1, u"wav");
            Creatable(TableClass(u"wav"));
            World().com.apartment = thread.apartment;
            World().com.init_failure = thread.init_failure;
            exit.arrange(World());

            Outcome outcome = CallListing(QXGetSupportedMediaEncoderFormat);
            EXPECT_EQ(outcome.result, exit.result);
            EXPECT_EQ(World().com.init_calls, 1);
            EXPECT_EQ(World().com.uninit_calls, thread.uninits);
            ExpectBalanced();
            EXPECT_EQ(fake::OutstandingHeapBlocks(), 0u);
            // CallListing has already freed a returned list, so a block left here would be one the
            // listing itself leaked.
            EXPECT_EQ(fake::OutstandingTaskBlocks(), 0u);
            /* Without COM the filter cannot be created: nothing listed, still no failure. */
            if (exit.result == 0)
            {
                // The MTA case still lists "wav": initialisation was refused there, but the thread
                // already has COM.
                EXPECT_EQ(outcome.list, thread.init_failure == S_OK ? u"wav" : u"");
            }
        }
    }
}

} // namespace
