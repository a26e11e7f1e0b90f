/*
 * Checks how a comma-separated value is merged into a format list of fixed size. Most tests put
 * starting text into a guarded copy of the list block, call MergeFormatValue on it, and compare
 * the text that results. The rule under test is that an empty list takes the value whole, while a
 * list with text gains just the names not already found anywhere inside it. The capacity tests
 * work at the block's last units. The final test goes through AppendPropertyFormats, which first
 * has to read the value from a registered component.
 */
#include <algorithm>
#include <cstring>

#include "listing_fixture.h"
#include "pellorvane_internal.h"

namespace {

/* The list block with guard units on both sides, to catch writes outside it. */
struct GuardedList {
    static constexpr WCHAR guard = 0xfeed;
    // The three arrays have the same element type and lie next to each other, so a write up to 16
    // units outside the list lands in a guard.
    WCHAR before[16];
    WCHAR list[FORMAT_LIST_CHARS];
    WCHAR after[16];

    // The text may have at most FORMAT_LIST_CHARS - 1 units, since the terminator goes right after
    // it.
    explicit GuardedList(const std::u16string &text)
    {
        std::fill(std::begin(before), std::end(before), guard);
        std::fill(std::begin(after), std::end(after), guard);
        // Filled with a non-zero unit so that a merge which forgets its terminator is noticed and
        // not rescued by zeros already there.
        std::fill(std::begin(list), std::end(list), WCHAR(0x5a5a));
        std::copy(text.begin(), text.end(), list);
        list[text.size()] = 0;
    }
    bool GuardsIntact() const
    {
        return std::all_of(std::begin(before), std::end(before), [](WCHAR u) { return u == guard; }) &&
               std::all_of(std::begin(after), std::end(after), [](WCHAR u) { return u == guard; });
    }
    // Must hold before the list is turned into a string, because that conversion reads until it
    // meets a zero.
    bool Terminated() const { return std::find(std::begin(list), std::end(list), WCHAR(0)) != std::end(list); }
};

// Runs one merge on a fresh block. An unterminated result is reported and returned as an empty
// string, so the caller's comparison does not read beyond the list.
std::u16string Merged(const std::u16string &before, const std::u16string &value)
{
    GuardedList guarded(before);
    MergeFormatValue(guarded.list, value.c_str());
    EXPECT_TRUE(guarded.GuardsIntact()) << "merge wrote outside the list block";
    EXPECT_TRUE(guarded.Terminated());
    return guarded.Terminated() ? std::u16string(guarded.list) : std::u16string();
}

struct MergeCase {
    const char *what;
    std::u16string before, value, after;
};

void PrintTo(const MergeCase &c, std::ostream *out)
{
    *out << c.what;
}

// The search looks for the new name inside the list as a plain substring, not the other way round.
// So "lac" is dropped once "flac" has been added, but "mp3" is new to a list holding "mp". Spaces
// count as part of a name, which makes " wav" give "mp3, wav".
const MergeCase merge_cases[] = {
    {"first value copied whole", u"", u"wma, mp3,,wma", u"wma, mp3,,wma"},
    {"first value with leading comma", u"", u",mp3", u",mp3"},
    {"empty value into empty list", u"", u"", u""},
    {"new names appended in order", u"mp3", u"wma,mp3,,wav", u"mp3,wma,wav"},
    {"leading and trailing commas", u"mp3,wma", u",wav,", u"mp3,wma,wav"},
    {"case-sensitive", u"mp3", u"MP3", u"mp3,MP3"},
    {"spaces belong to the name", u"wma, mp3", u"mp3", u"wma, mp3"},
    {"spaced name is new", u"mp3", u" wav", u"mp3, wav"},
    {"commas only", u"mp3", u",,,", u"mp3"},
    {"empty value into list", u"mp3", u"", u"mp3"},
    {"substring of an entry counts", u"mp3", u"mp", u"mp3"},
    {"one-letter names inside entries", u"wma,wav", u"a,w", u"wma,wav"},
    {"inside a longer entry", u"wma", u"ma", u"wma"},
    {"repeated name appended once", u"mp3", u"ogg,ogg,,ogg", u"mp3,ogg"},
    {"name found in what this value added", u"mp3", u"flac,lac", u"mp3,flac"},
    {"longer name than list is new", u"mp", u"mp3", u"mp,mp3"},
    {"non-ASCII compared exactly", u"\u00e9t\u00e9", u"\u00c9T\u00c9,\u00e9t\u00e9", u"\u00e9t\u00e9,\u00c9T\u00c9"},
};

class MergeRules : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeRules, GivesTheExpectedList)
{
    const MergeCase &c = GetParam();
    EXPECT_EQ(Merged(c.before, c.value), c.after) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, MergeRules, ::testing::ValuesIn(merge_cases));

// Whether a value is copied whole depends on the list being empty, not on it being the first call.
// That is why the doubled name and comma survive here.
TEST(MergeSequence, EmptyFirstValueLeavesNextOneToBeCopiedWhole)
{
    GuardedList guarded(u"");
    MergeFormatValue(guarded.list, u"");
    MergeFormatValue(guarded.list, u"mp3,,mp3");
    EXPECT_EQ(std::u16string(guarded.list), u"mp3,,mp3");
}

/* The list holds 511 units of text; a name that does not fit whole is left out. */
TEST(MergeCapacity, NeverWritesPastTheBlock)
{
    // With 512 units in the block this is 507 units of text. ",abc" brings it to 511 and fits;
    // ",abcd" would need 512 and leave no room for the terminator.
    const std::u16string almost_full(FORMAT_LIST_CHARS - 1 - 4, u'x'); /* room for ",abc" only */

    EXPECT_EQ(Merged(almost_full, u"abc"), almost_full + u",abc") << "exactly fitting name";
    EXPECT_EQ(Merged(almost_full, u"abcd"), almost_full) << "one unit too long";
    // A name that does not fit is skipped and the scan goes on, so the shorter "ab" behind it
    // still gets in.
    EXPECT_EQ(Merged(almost_full, u"abcd,ab"), almost_full + u",ab") << "later name that fits";
    EXPECT_EQ(Merged(almost_full, u"ab,cd"), almost_full + u",ab") << "first fits, second no longer";

    const std::u16string full(FORMAT_LIST_CHARS - 1, u'y');
    EXPECT_EQ(Merged(full, u"a,b,c"), full);
}

TEST(MergeCapacity, FirstValueUpToTheBufferSizeIsCopied)
{
    // The longest text a value buffer can hold. It goes through the whole-copy path, which must
    // fit the list block together with its terminator.
    const std::u16string longest(VALUE_BUFFER_CHARS - 1, u'm');
    EXPECT_EQ(Merged(u"", longest), longest);
}

TEST(MergeCapacity, ManyShortNamesFillTheListExactly)
{
    GuardedList guarded(u"a");
    std::u16string value;
    // Makes 300 different one-unit names, none of them 'a', so they are all new to the list. After
    // 255 the length is 1 + 2 * 255 = 511, and the other 45 must be dropped.
    for (WCHAR unit = 0x100; unit < 0x100 + 300; ++unit)
        (value += unit) += u',';
    MergeFormatValue(guarded.list, value.c_str());
    ASSERT_TRUE(guarded.GuardsIntact());
    /* "a" then 255 appended ",X" pairs reach exactly 511 units. */
    EXPECT_EQ(std::char_traits<WCHAR>::length(guarded.list), size_t(FORMAT_LIST_CHARS - 1));
}

class AppendProperty : public FakeWorldTest {};

TEST_F(AppendProperty, MergesOnlyTextThatCouldBeRead)
{
    // Both rejected properties carry a readable "wav", so a merge that ignored the result or the
    // type would show it in the list.
    fake::Property unreadable = fake::Text(u"Media Format", u"wav");
    unreadable.result = 0x77;
    fake::Property binary = fake::Text(u"Media Format", u"wav");
    binary.type = 3;

    struct {
        const char *what;
        std::vector<fake::Property> properties;
        std::u16string after;
    } cases[] = {
        {"text", {fake::Text(u"Media Format", u"wav,ogg")}, u"mp3,wav,ogg"},
        {"missing", {fake::Text(u"Media Format Ex", u"wav")}, u"mp3"},
        {"failed read", {unreadable}, u"mp3"},
        {"not a text", {binary}, u"mp3"},
    };
    for (auto &c : cases)
    {
        fake::Category &decoders = FreshWorld(u"CATEGORY_Decoder_Unicode");
        decoders.components.push_back(fake::Component{fake::Id(1), c.properties});
        ComponentList components = {};
        ASSERT_EQ(EnumerateCategory(u"CATEGORY_Decoder_Unicode", &components), 0);

        // Starting with text in the list means a rejected property must leave exactly "mp3", and
        // an accepted one takes the append path, not the whole copy.
        GuardedList guarded(u"mp3");
        AppendPropertyFormats(fake::Id(1), u"Media Format", guarded.list);
        EXPECT_EQ(std::u16string(guarded.list), c.after) << c.what;
        ReleaseComponentList(&components);
    }
}

} // namespace
