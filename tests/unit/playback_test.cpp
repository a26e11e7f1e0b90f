/* The playback listing: every decoder's "Media Format" and "Media Format Ex", in order. */
#include "listing_fixture.h"

namespace {

class Playback : public FakeWorldTest {
protected:
    void SetUp() override
    {
        FakeWorldTest::SetUp();
        decoders_ = &fake::AddCategory(u"CATEGORY_Decoder_Unicode");
    }
    // Points into the current fake world, so a test that builds a new one has to set it again
    // before adding decoders.
    fake::Category *decoders_ = nullptr;
};

TEST_F(Playback, MergesTheDecodersInRegistryOrder)
{
    struct Decoder {
        const char16_t *format;    /* "Media Format", or nullptr when absent */
        const char16_t *format_ex; /* "Media Format Ex", or nullptr when absent */
    };
    // In the first-value case "wma, mp3,,wma" is kept as it is; from the next decoder "mp3" is
    // already found inside it, so just "ogg" is appended. A decoder with neither property leaves
    // the list empty, so the following one still has its value copied whole.
    struct {
        const char *what;
        std::vector<Decoder> decoders;
        std::u16string list;
    } cases[] = {
        {"no decoder", {}, u""},
        {"first value copied whole", {{u"wma, mp3,,wma", nullptr}, {u"mp3,ogg", nullptr}}, u"wma, mp3,,wma,ogg"},
        {"format before format ex", {{u"mp3", u"wav,mp3"}, {u"aac", nullptr}}, u"mp3,wav,aac"},
        {"ex only, first text met is copied whole", {{nullptr, u"ogg,,ogg"}, {u"mp3", u"ogg"}}, u"ogg,,ogg,mp3"},
        {"decoder without either property", {{nullptr, nullptr}, {u"flac", nullptr}}, u"flac"},
        {"later decoder adds nothing new", {{u"mp3,wma", nullptr}, {u"wma", u"mp3"}}, u"mp3,wma"},
        {"registry order, not name order", {{u"wma", nullptr}, {u"aac", nullptr}, {u"mp3", nullptr}},
         u"wma,aac,mp3"},
    };
    for (auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        decoders_ = &FreshWorld(u"CATEGORY_Decoder_Unicode");
        // Identifiers count up from 1 in the order the decoders are added, so position in the
        // table is also position in the registry.
        uint32_t n = 0;
        for (const Decoder &decoder : c.decoders)
        {
            fake::Component &component = AddComponent(*decoders_, ++n, {});
            // An absent property is left out altogether, which differs from storing an empty text:
            // the read itself has to fail.
            if (decoder.format)
                component.properties.push_back(fake::Text(u"Media Format", decoder.format));
            if (decoder.format_ex)
                component.properties.push_back(fake::Text(u"Media Format Ex", decoder.format_ex));
        }
        Outcome outcome = CallListing(QXGetSupportedPlaybackFormat);
        EXPECT_EQ(outcome.result, PELLORVANE_OK);
        EXPECT_EQ(outcome.list, c.list);
    }
}

// Both names are asked for even where a decoder lacks one, so two decoders give four reads. They
// are grouped by decoder, not by property name, and that grouping fixes the order of the merged
// list.
TEST_F(Playback, ReadsBothPropertiesOfEachDecoderInTurn)
{
    AddComponent(*decoders_, 1, {fake::Text(u"Media Format", u"mp3")});
    AddComponent(*decoders_, 2, {fake::Text(u"Media Format Ex", u"wav")});
    CallListing(QXGetSupportedPlaybackFormat);

    std::vector<std::pair<uint32_t, std::u16string>> reads;
    for (const fake::CallRecord &record : World().calls)
        if (record.call == fake::Call::Read)
            reads.emplace_back(record.id.Data1, record.name);
    const std::vector<std::pair<uint32_t, std::u16string>> expected = {
        {1, u"Media Format"}, {1, u"Media Format Ex"}, {2, u"Media Format"}, {2, u"Media Format Ex"}};
    EXPECT_EQ(reads, expected);
}

// The two values are refused for different reasons, one for its type and one for its result code.
// Neither leaves anything in the list, so the second decoder still meets an empty one and its
// double comma is kept.
TEST_F(Playback, SkipsValuesThatAreNotText)
{
    fake::Property binary = fake::Text(u"Media Format", u"wav");
    binary.type = 3;
    fake::Property failing = fake::Text(u"Media Format Ex", u"ogg");
    failing.result = 0x51;
    AddComponent(*decoders_, 1, {binary, failing});
    AddComponent(*decoders_, 2, {fake::Text(u"Media Format", u"mp3,,aac")});

    Outcome outcome = CallListing(QXGetSupportedPlaybackFormat);
    EXPECT_EQ(outcome.result, PELLORVANE_OK);
    EXPECT_EQ(outcome.list, u"mp3,,aac") << "the first text met is still copied whole";
}

TEST_F(Playback, NeverTouchesCom)
{
    AddComponent(*decoders_, 1, {fake::Text(u"Media Format", u"mp3")});
    // Registers a class under the decoder's own identifier, so a listing that did try to create
    // the filter would find one. The zero counters then show that no attempt was made, not that an
    // attempt failed.
    World().com.classes.push_back(fake::FilterClass{fake::Id(1)});

    EXPECT_EQ(CallListing(QXGetSupportedPlaybackFormat).list, u"mp3");
    EXPECT_EQ(World().com.init_calls, 0);
    EXPECT_EQ(World().com.uninit_calls, 0);
    EXPECT_TRUE(World().com.created.empty());
}

} // namespace
