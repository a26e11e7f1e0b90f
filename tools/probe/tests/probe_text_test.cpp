// The probe's text handling: argument parsing, list entries, UTF-8 and JSON output.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "memory_stream.h"
#include "options/probe_options.h"
#include "text/probe_text.h"

namespace
{

using Text = std::u16string;

// Passes the size along with the data, so a text that holds U+0000 reaches the writer whole. The
// result keeps the enclosing quotes that the writer adds, and the expected values spell them out
// too.
std::string Json(const Text &text)
{
    Capture capture;
    WriteJsonString(capture.file(), text.data(), text.size());
    return capture.text();
}

std::string Utf8(const Text &text)
{
    Capture capture;
    WriteUtf8(capture.file(), text.data(), text.size());
    return capture.text();
}

// Calls NextFormatEntry until it returns false. The cursor starts at 0 and carries the position
// from call to call, so it must live outside the loop. An entry is a start and a length within the
// list, with no terminator of its own, which is why the text is built from both.
std::vector<Text> Entries(const Text &list)
{
    std::vector<Text> entries;
    size_t cursor = 0;
    FormatEntry entry;
    while (NextFormatEntry(list.data(), list.size(), &cursor, &entry))
        entries.emplace_back(entry.start, entry.length);
    return entries;
}

// True when text is well-formed UTF-8 (no surrogates, no overlong forms).
bool IsValidUtf8(const std::string &text)
{
    // No increment here: i moves by a whole sequence at the end of the body, so the top of the
    // loop sees only lead bytes.
    for (size_t i = 0; i < text.size();)
    {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        // The high bits of the lead byte tell how many bytes follow: 0x41 gives 0, 0xc3 (>> 5 is
        // 0x6) gives 1, 0xe2 (>> 4 is 0xe) gives 2, 0xf0 (>> 3 is 0x1e) gives 3. The 9 marks a
        // byte that cannot lead, such as a stray 0x80 or 0xff.
        size_t extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xe ? 2 : (lead >> 3) == 0x1e ? 3 : 9;
        // Catches a sequence cut off by the end of the text before its bytes are read: for a lone
        // 0xc3, i is 0, extra is 1 and the size is 1, so 1 >= 1 rejects it.
        if (extra == 9 || i + extra >= text.size())
            return false;
        // The mask keeps the lead's payload bits: 0x1f for one following byte, 0x0f for two, 0x07
        // for three.
        unsigned code_point = extra == 0 ? lead : lead & (0x3f >> extra);
        for (size_t k = 1; k <= extra; ++k)
        {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80)
                return false;
            // Each following byte adds six bits. For e2 82 ac the value goes from 0x2 to 0x82 to
            // 0x20ac, the euro sign.
            code_point = (code_point << 6) | (next & 0x3f);
        }
        // The smallest code point that needs each length, indexed by extra. The bytes c0 80 decode
        // to 0 with one following byte, which is below 0x80 and so overlong.
        static const unsigned minimum[] = {0, 0x80, 0x800, 0x10000};
        // The bit pattern alone admits values that UTF-8 forbids: ed a0 80 decodes to the
        // surrogate 0xd800, and f4 90 80 80 to 0x110000, one past the last code point.
        if (code_point < minimum[extra] || (code_point >= 0xd800 && code_point <= 0xdfff) || code_point > 0x10ffff)
            return false;
        i += extra + 1;
    }
    return true;
}

// ---- Format lists ----

TEST(FormatEntries, SplitAtCommasKeepingSpacesAndSkippingEmptyEntries)
{
    struct Case
    {
        Text list;
        std::vector<Text> entries;
    };
    // Entries are neither trimmed nor merged: a space beside a comma stays in its entry, and a
    // name listed twice comes out twice. An entry is skipped only when it has no units at all, so
    // " , " gives two entries of one space each.
    const Case cases[] = {
        {u"", {}},
        {u",,,", {}},
        {u"mp3", {u"mp3"}},
        {u"mp3,wma,wav", {u"mp3", u"wma", u"wav"}},
        // The first value is copied into the list whole, so these occur.
        {u"wma, mp3,,wma", {u"wma", u" mp3", u"wma"}},
        {u",wav,", {u"wav"}},
        {u" , ", {u" ", u" "}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Entries(c.list), c.entries) << "list \"" << Utf8(c.list) << "\"";
}

TEST(FormatEntries, StopAtTheGivenLengthNotAtATerminator)
{
    const Text list = u"mp3,wma,wav";
    size_t cursor = 0;
    FormatEntry entry;
    // A limit of 5 covers "mp3,w", so the second entry is cut to "w" although the text goes on.
    // Code that looked for the terminator or the next comma would return "wma".
    ASSERT_TRUE(NextFormatEntry(list.data(), 5, &cursor, &entry));
    EXPECT_EQ(Text(entry.start, entry.length), u"mp3");
    ASSERT_TRUE(NextFormatEntry(list.data(), 5, &cursor, &entry));
    EXPECT_EQ(Text(entry.start, entry.length), u"w");
    EXPECT_FALSE(NextFormatEntry(list.data(), 5, &cursor, &entry));
    // The call that returned false must leave the cursor at the end, or a caller that asks once
    // more would get an entry again.
    EXPECT_FALSE(NextFormatEntry(list.data(), 5, &cursor, &entry)) << "the end stays the end";
}

TEST(FormatEntries, WholeEntryTestComparesExactlyWithEntriesNotSubstrings)
{
    struct Case
    {
        Text list;
        Text name;
        bool listed;
    };
    // The list goes in with a length and the name as a terminated string. The false rows are names
    // that a plain substring search would find, or that differ from an entry by case or by one
    // unit at the end.
    const Case cases[] = {
        {u"mp3,wma,wav", u"mp3", true},
        {u"mp3,wma,wav", u"wav", true},
        {u"mp3,wma,wav", u"mp", false},     // inside an entry
        {u"mp3,wma,wav", u"3,wma", false},  // across a separator
        {u"mp3,wma,wav", u"mp3,wma", false},
        {u"mp3,wma,wav", u"MP3", false},    // case-sensitive
        {u"mp3,wma,wav", u"wav ", false},
        {u"wma, mp3", u"mp3", false},       // the space belongs to the entry
        {u"wma, mp3", u" mp3", true},
        {u"mp3,,wav", u"", false},          // an empty entry is no name
        {u"", u"", false},
        {u"", u"mp3", false},
        {u"mp3", u"mp3x", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ListHasEntry(c.list.data(), c.list.size(), c.name.c_str()), c.listed)
            << "\"" << Utf8(c.name) << "\" in \"" << Utf8(c.list) << "\"";
}

TEST(FormatEntries, BoundedLengthNeverReadsPastItsLimit)
{
    // No terminator within the limit: the reader must stop at the limit.
    const char16_t unterminated[4] = {u'a', u'b', u'c', u'd'};
    // Starts as true so that the check below shows the function has written false. The next call
    // then has to turn it back to true.
    bool terminated = true;
    EXPECT_EQ(BoundedListLength(unterminated, 4, &terminated), 4u);
    EXPECT_FALSE(terminated);

    // The array holds three units: a, b and the terminator. Limits 3 and 2 both give length 2, and
    // only the flag tells a list that ended from one that was cut.
    const char16_t list[] = u"ab";
    EXPECT_EQ(BoundedListLength(list, 3, &terminated), 2u);
    EXPECT_TRUE(terminated);
    EXPECT_EQ(BoundedListLength(list, 2, &terminated), 2u);
    EXPECT_FALSE(terminated) << "the terminator at the limit is outside the block";
}

// ---- UTF-8 and JSON ----

TEST(JsonString, EscapesWhatJsonRequiresAndPassesTheRestAsUtf8)
{
    struct Case
    {
        Text text;
        std::string json;
    };
    // The texts with U+0001 and U+0000 are built from a count, since a text made from a pointer
    // alone would stop at the first zero unit. Control characters with a short JSON escape use it,
    // the others and DEL use four hex digits, and the slash stays as it is.
    const Case cases[] = {
        {u"", "\"\""},
        {u"mp3,wma", "\"mp3,wma\""},
        {u"say \"wav\"", "\"say \\\"wav\\\"\""},
        {u"C:\\codecs", "\"C:\\\\codecs\""},
        {u"a\nb\rc\td\be\ff", "\"a\\nb\\rc\\td\\be\\ff\""},
        {Text(u"\u0001\u001f\u007f", 3), "\"\\u0001\\u001f\\u007f\""},
        {Text(1, u'\0'), "\"\\u0000\""},
        {u"/", "\"/\""},
        {u"\u00e9", "\"\xc3\xa9\""},
        {u"\u20ac", "\"\xe2\x82\xac\""},
        {u"\U0001F3B5", "\"\xf0\x9f\x8e\xb5\""}, // a surrogate pair
    };
    for (const Case &c : cases)
        EXPECT_EQ(Json(c.text), c.json) << "from \"" << Utf8(c.text) << "\"";
}

TEST(JsonString, UnpairedSurrogatesBecomeEscapesSoTheOutputStaysValidUtf8)
{
    struct Case
    {
        Text text;
        std::string json;
    };
    const Case cases[] = {
        {Text(1, char16_t(0xd800)), "\"\\ud800\""},
        {Text(1, char16_t(0xdfff)), "\"\\udfff\""},
        {Text{u'a', char16_t(0xdbff), u'b'}, "\"a\\udbffb\""},
        // A low surrogate first, then a high one at the end: both unpaired.
        {Text{char16_t(0xdc00), char16_t(0xd800)}, "\"\\udc00\\ud800\""},
        // Two high surrogates and a low: the second pair is a real pair.
        {Text{char16_t(0xd800), char16_t(0xd83c), char16_t(0xdfb5)}, "\"\\ud800\xf0\x9f\x8e\xb5\""},
    };
    for (const Case &c : cases)
    {
        std::string json = Json(c.text);
        EXPECT_EQ(json, c.json);
        EXPECT_TRUE(IsValidUtf8(json)) << json;
    }
}

TEST(JsonString, EveryCodeUnitGivesValidUtf8WithoutRawControlCharacters)
{
    // Each unit alone, and each after a high surrogate (the pairing edge).
    for (unsigned unit = 0; unit <= 0xffff; ++unit)
    {
        // After 0xd800, the units 0xdc00 to 0xdfff complete a pair and the others leave it alone.
        // The loop thus covers both outcomes of the pairing, with a control character, a quote or
        // a second high surrogate as the next unit.
        for (const Text &text : {Text(1, char16_t(unit)), Text{char16_t(0xd800), char16_t(unit)}})
        {
            std::string json = Json(text);
            // ASSERT leaves the test at the first unit that fails. With EXPECT, one broken rule
            // could report thousands of units.
            ASSERT_TRUE(IsValidUtf8(json)) << "unit " << std::hex << unit;
            ASSERT_GE(json.size(), 2u);
            ASSERT_EQ(json.front(), '"');
            ASSERT_EQ(json.back(), '"');
            // Looks only at the bytes between the enclosing quotes, which the two checks above
            // have established.
            for (size_t i = 1; i + 1 < json.size(); ++i)
            {
                unsigned char byte = static_cast<unsigned char>(json[i]);
                ASSERT_GE(byte, 0x20) << "raw control byte for unit " << std::hex << unit;
                if (byte == '"')
                {
                    // At i = 1 the byte before is the opening quote, not a backslash, so an
                    // unescaped quote in first place is caught as well.
                    ASSERT_EQ(json[i - 1], '\\') << "unescaped quote for unit " << std::hex << unit;
                }
            }
        }
    }
}

// Plain UTF-8 output has no escape to fall back on, so a lone surrogate turns into U+FFFD (ef bf
// bd), where the JSON writer keeps its number.
TEST(Utf8, UnpairedSurrogatesBecomeReplacementCharacters)
{
    EXPECT_EQ(Utf8(u"mp3"), "mp3");
    // The expected literal is split before the b: a hex escape takes in every hex digit that
    // follows, and b is one.
    EXPECT_EQ(Utf8(Text{u'a', char16_t(0xd800), u'b'}), "a\xef\xbf\xbd" "b");
    EXPECT_EQ(Utf8(Text{char16_t(0xdc00)}), "\xef\xbf\xbd");
    EXPECT_EQ(Utf8(u"\U0001F3B5"), "\xf0\x9f\x8e\xb5");
}

TEST(Guid, FormatsInRegistryForm)
{
    // Data2 is 0x0ad4, whose leading zero must survive as 0AD4. The first two bytes of Data4 form
    // the fourth group and the other six the last one.
    const GUID filter = {0x56a86895, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
    // The registry form has 32 digits, 4 dashes and 2 braces, so the buffer must hold 38
    // characters and the terminator.
    char text[GUID_TEXT_CHARS];
    FormatGuid(filter, text);
    EXPECT_STREQ(text, "{56A86895-0AD4-11CE-B03A-0020AF0BA770}");
    // With all bits set, each field shows at its full width: a byte widened with its sign would
    // print too many digits.
    const GUID ones = {0xffffffff, 0xffff, 0xffff, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};
    FormatGuid(ones, text);
    EXPECT_STREQ(text, "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}");
}

// ---- Command line ----

struct Parsed
{
    // Owns the argument texts that options point into.  Moving the vector
    // moves its buffer, so the pointers stay valid.
    std::vector<Text> args;
    bool ok;
    ProbeOptions options;
    ProbeArgumentError error;
    std::string message;
};

// Runs the parser on the given arguments and keeps what the checks need: the result, the options,
// the error and the message written for it. The argument texts travel in the result, because
// options are read after this function has returned.
Parsed Parse(std::initializer_list<Text> args)
{
    Parsed parsed = {};
    // The program name takes position 0, as in main, so the first argument of a test has index 1
    // in the expected errors.
    parsed.args = {u"pellorvane-probe"};
    parsed.args.insert(parsed.args.end(), args.begin(), args.end());
    // The pointers are collected only after the last insert. A vector that grows moves its
    // strings, and pointers taken earlier would dangle.
    std::vector<const char16_t *> argv;
    for (const Text &arg : parsed.args)
        argv.push_back(arg.c_str());
    // The array ends at the last argument, without the null pointer that follows main's arguments,
    // so the count is the parser's only bound.
    parsed.ok = ParseProbeArguments(static_cast<int>(argv.size()), argv.data(), &parsed.options, &parsed.error);
    Capture capture;
    // Written here because argv ends with this function and the message takes its argument texts
    // from it. It is called after a success too, where it must write nothing.
    WriteArgumentError(capture.file(), argv.data(), parsed.error);
    parsed.message = capture.text();
    return parsed;
}

TEST(Arguments, AcceptedCombinations)
{
    struct Case
    {
        // Holds no texts itself, only a reference to an array. Initializing the cases with braces
        // extends that array's life to that of cases, so a Case must not be kept beyond it.
        std::initializer_list<Text> args;
        ProbeQuery query;
        ProbeOutput output;
        bool explain;
    };
    // The first row has no arguments and so shows the defaults: the lists, as lines, unexplained.
    // --explain goes with either output form and in either order, and --json next to --help is
    // accepted and still recorded as the output.
    const Case cases[] = {
        {{}, PROBE_QUERY_LISTS, PROBE_OUTPUT_LINES, false},
        {{u"--raw"}, PROBE_QUERY_LISTS, PROBE_OUTPUT_RAW, false},
        {{u"--json"}, PROBE_QUERY_LISTS, PROBE_OUTPUT_JSON, false},
        {{u"--explain"}, PROBE_QUERY_LISTS, PROBE_OUTPUT_LINES, true},
        {{u"--explain", u"--json"}, PROBE_QUERY_LISTS, PROBE_OUTPUT_JSON, true},
        {{u"--raw", u"--explain"}, PROBE_QUERY_LISTS, PROBE_OUTPUT_RAW, true},
        {{u"--help"}, PROBE_QUERY_HELP, PROBE_OUTPUT_LINES, false},
        {{u"-h"}, PROBE_QUERY_HELP, PROBE_OUTPUT_LINES, false},
        {{u"--json", u"--help"}, PROBE_QUERY_HELP, PROBE_OUTPUT_JSON, false},
        {{u"--version"}, PROBE_QUERY_VERSION, PROBE_OUTPUT_LINES, false},
        {{u"--can-play", u"mp3"}, PROBE_QUERY_CAN_PLAY, PROBE_OUTPUT_LINES, false},
        {{u"--can-encode", u"wav"}, PROBE_QUERY_CAN_ENCODE, PROBE_OUTPUT_LINES, false},
    };
    for (const Case &c : cases)
    {
        Parsed parsed = Parse(c.args);
        ASSERT_TRUE(parsed.ok) << parsed.message;
        EXPECT_EQ(parsed.options.query, c.query);
        EXPECT_EQ(parsed.options.output, c.output);
        EXPECT_EQ(parsed.options.explain, c.explain);
        // Null means that no --dll was given, which keeps it apart from any value, even an empty
        // one.
        EXPECT_EQ(parsed.options.library_path, nullptr);
        EXPECT_EQ(parsed.error.problem, PROBE_ARGUMENTS_OK);
        EXPECT_EQ(parsed.message, "") << "no message without a problem";
    }
}

TEST(Arguments, ValuesAreTakenVerbatimFromTheFollowingArgument)
{
    Parsed parsed = Parse({u"--dll", u"C:\\host\\Pellorvane.dll", u"--can-play", u"--json"});
    ASSERT_TRUE(parsed.ok) << parsed.message;
    EXPECT_EQ(Text(parsed.options.library_path), u"C:\\host\\Pellorvane.dll");
    EXPECT_EQ(parsed.options.query, PROBE_QUERY_CAN_PLAY);
    // A name that looks like an option is still the name.
    EXPECT_EQ(Text(parsed.options.format_name), u"--json");
    // The --json was used up as the name, so it must not select the output form as well.
    EXPECT_EQ(parsed.options.output, PROBE_OUTPUT_LINES);

    // An empty argument is a value; only an absent one is an error. The assignment replaces args
    // and options together, so the new pointers match the new texts, and pointers taken from the
    // old result are gone.
    parsed = Parse({u"--can-encode", u"", u"--dll", u"x.dll"});
    ASSERT_TRUE(parsed.ok) << parsed.message;
    EXPECT_EQ(Text(parsed.options.format_name), u"");
    EXPECT_EQ(Text(parsed.options.library_path), u"x.dll");
}

TEST(Arguments, RejectedWithTheOffendingArgumentNamed)
{
    struct Case
    {
        std::initializer_list<Text> args;
        ProbeArgumentProblem problem;
        // The position of the rejected argument in argv, values counted: in "--can-play a
        // --can-play b" the second --can-play is at 3.
        int index;
        // The position of the earlier argument that the rejected one repeats or contradicts. It is
        // 0 where there is none, which cannot be mistaken for an argument since 0 is the program
        // name.
        int other_index;
        std::string message_start;
    };
    // Conflicts appear in both orders because the blame falls on the later argument: "--raw
    // --json" complains about --json, "--json --raw" about --raw. The message names that one
    // first.
    const Case cases[] = {
        {{u"--jsn"}, PROBE_ARGUMENT_UNKNOWN, 1, 0, "pellorvane-probe: unknown argument '--jsn'\n"},
        {{u"--raw", u"mp3"}, PROBE_ARGUMENT_UNKNOWN, 2, 0, "pellorvane-probe: unknown argument 'mp3'\n"},
        {{u"--can-play"}, PROBE_ARGUMENT_MISSING_VALUE, 1, 0, "pellorvane-probe: '--can-play' needs a value\n"},
        {{u"--json", u"--dll"}, PROBE_ARGUMENT_MISSING_VALUE, 2, 0, "pellorvane-probe: '--dll' needs a value\n"},
        {{u"--json", u"--json"}, PROBE_ARGUMENT_REPEATED, 2, 1, "pellorvane-probe: '--json' is given twice\n"},
        {{u"--can-play", u"a", u"--can-play", u"b"}, PROBE_ARGUMENT_REPEATED, 3, 1,
         "pellorvane-probe: '--can-play' is given twice\n"},
        {{u"--dll", u"a", u"--dll", u"b"}, PROBE_ARGUMENT_REPEATED, 3, 1, "pellorvane-probe: '--dll' is given twice\n"},
        {{u"--raw", u"--json"}, PROBE_ARGUMENT_CONFLICT, 2, 1,
         "pellorvane-probe: '--json' cannot be combined with '--raw'\n"},
        {{u"--json", u"--raw"}, PROBE_ARGUMENT_CONFLICT, 2, 1,
         "pellorvane-probe: '--raw' cannot be combined with '--json'\n"},
        {{u"--can-play", u"a", u"--can-encode", u"b"}, PROBE_ARGUMENT_CONFLICT, 3, 1,
         "pellorvane-probe: '--can-encode' cannot be combined with '--can-play'\n"},
        {{u"--explain", u"--can-play", u"a"}, PROBE_ARGUMENT_CONFLICT, 2, 1,
         "pellorvane-probe: '--can-play' cannot be combined with '--explain'\n"},
        {{u"--can-encode", u"a", u"--json"}, PROBE_ARGUMENT_CONFLICT, 3, 1,
         "pellorvane-probe: '--json' cannot be combined with '--can-encode'\n"},
        // An unknown argument is reported even next to --help.
        {{u"--help", u"--bogus"}, PROBE_ARGUMENT_UNKNOWN, 2, 0, "pellorvane-probe: unknown argument '--bogus'\n"},
    };
    for (const Case &c : cases)
    {
        Parsed parsed = Parse(c.args);
        ASSERT_FALSE(parsed.ok) << c.message_start;
        EXPECT_EQ(parsed.error.problem, c.problem) << c.message_start;
        EXPECT_EQ(parsed.error.index, c.index) << c.message_start;
        EXPECT_EQ(parsed.error.other_index, c.other_index) << c.message_start;
        // rfind with position 0 can match only at the start, so this is a prefix test. The text
        // after the first line is left free, apart from the mention of --help checked next.
        EXPECT_EQ(parsed.message.rfind(c.message_start, 0), 0u) << parsed.message;
        EXPECT_NE(parsed.message.find("--help"), std::string::npos) << "points to the usage: " << parsed.message;
    }
}

TEST(Arguments, MessagesCarryNonAsciiArgumentsAsUtf8)
{
    // The é is one unit in the argument and the two bytes c3 a9 in the message.
    Parsed parsed = Parse({u"--caf\u00e9"});
    ASSERT_FALSE(parsed.ok);
    EXPECT_EQ(parsed.message.rfind("pellorvane-probe: unknown argument '--caf\xc3\xa9'\n", 0), 0u)
        << parsed.message;
}

TEST(Arguments, IsolatedByDefaultWithItsTimeLimit)
{
    Parsed parsed = Parse({u"--explain"});
    ASSERT_TRUE(parsed.ok);
    EXPECT_FALSE(parsed.options.in_process) << "isolation is the default";
    EXPECT_EQ(parsed.options.timeout_seconds, 10u) << "the default limit";

    parsed = Parse({u"--in-process", u"--explain"});
    ASSERT_TRUE(parsed.ok) << parsed.message;
    EXPECT_TRUE(parsed.options.in_process);

    // Still accepted, and the same as the default.
    parsed = Parse({u"--isolate", u"--json"});
    ASSERT_TRUE(parsed.ok) << parsed.message;
    EXPECT_FALSE(parsed.options.in_process);
    EXPECT_EQ(parsed.options.timeout_seconds, 10u);
    EXPECT_EQ(parsed.options.output, PROBE_OUTPUT_JSON);

    // Not an output option: it goes with the yes/no questions too.
    parsed = Parse({u"--timeout", u"3600", u"--can-encode", u"mp3", u"--isolate"});
    ASSERT_TRUE(parsed.ok) << parsed.message;
    EXPECT_EQ(parsed.options.query, PROBE_QUERY_CAN_ENCODE);
    EXPECT_EQ(parsed.options.timeout_seconds, 3600u);

    // Together with the 3600 above, this accepts both ends of the range; 0 and 3601 are refused
    // further down.
    parsed = Parse({u"--isolate", u"--timeout", u"1"});
    ASSERT_TRUE(parsed.ok) << parsed.message;
    EXPECT_EQ(parsed.options.timeout_seconds, 1u);
    parsed = Parse({u"--timeout", u"5"});
    ASSERT_TRUE(parsed.ok) << parsed.message;
    EXPECT_EQ(parsed.options.timeout_seconds, 5u);

    struct Case
    {
        std::initializer_list<Text> args;
        ProbeArgumentProblem problem;
        int index;
        std::string message_start;
    };
    // --in-process excludes both --isolate and --timeout, since a time limit belongs to the
    // isolated run. In the first row the value 5 has position 2, so --in-process is at 3.
    const Case cases[] = {
        {{u"--timeout", u"5", u"--in-process"}, PROBE_ARGUMENT_CONFLICT, 3,
         "pellorvane-probe: '--in-process' cannot be combined with '--timeout'\n"},
        {{u"--in-process", u"--isolate"}, PROBE_ARGUMENT_CONFLICT, 2,
         "pellorvane-probe: '--isolate' cannot be combined with '--in-process'\n"},
        {{u"--in-process", u"--in-process"}, PROBE_ARGUMENT_REPEATED, 2,
         "pellorvane-probe: '--in-process' is given twice\n"},
        {{u"--isolate", u"--timeout"}, PROBE_ARGUMENT_MISSING_VALUE, 2, "pellorvane-probe: '--timeout' needs a value\n"},
        {{u"--isolate", u"--isolate"}, PROBE_ARGUMENT_REPEATED, 2, "pellorvane-probe: '--isolate' is given twice\n"},
        {{u"--isolate", u"--timeout", u"1", u"--timeout", u"2"}, PROBE_ARGUMENT_REPEATED, 4,
         "pellorvane-probe: '--timeout' is given twice\n"},
    };
    for (const Case &c : cases)
    {
        parsed = Parse(c.args);
        ASSERT_FALSE(parsed.ok) << c.message_start;
        EXPECT_EQ(parsed.error.problem, c.problem) << c.message_start;
        EXPECT_EQ(parsed.error.index, c.index) << c.message_start;
        EXPECT_EQ(parsed.message.rfind(c.message_start, 0), 0u) << parsed.message;
    }
    // The whole argument must be digits within the range: no sign, fraction or leading space. The
    // twenty nines exceed even 64 bits, so a parser that let the number wrap could take it for a
    // valid one.
    for (const Text &bad : {Text(u"0"), Text(u"3601"), Text(u"-1"), Text(u"1.5"), Text(u""), Text(u"ten"),
                            Text(u"99999999999999999999"), Text(u" 5")})
    {
        parsed = Parse({u"--isolate", u"--timeout", bad});
        ASSERT_FALSE(parsed.ok);
        EXPECT_EQ(parsed.error.problem, PROBE_ARGUMENT_BAD_VALUE);
        // The index names the option at 2, not its value at 3; the message quotes both.
        EXPECT_EQ(parsed.error.index, 2);
        EXPECT_EQ(parsed.message.rfind("pellorvane-probe: '--timeout' does not take '", 0), 0u) << parsed.message;
        EXPECT_NE(parsed.message.find("whole number of seconds from 1 to 3600"), std::string::npos) << parsed.message;
    }
}

TEST(Arguments, AListingMayTakeWhatItsTrialsMay)
{
    Parsed parsed = Parse({u"--explain"});
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.options.listing_timeout_seconds, 0u) << "none given: from the components";
    struct Case
    {
        // A listing_timeout of 0 stands for an option that was not given. That works because the
        // parser refuses 0 as a value.
        unsigned timeout, listing_timeout;
        UINT32 components;
        unsigned limit;
    };
    // The computed rows fit timeout * (components + 1) plus 25 ms a component, rounded up to whole
    // seconds. With 41 components that is 10 * 42 = 420 s plus 1,025 ms, so 422. With 8617 it is
    // 86180 + 216 = 86396, and one more would give 86406, which is cut to 86400. In the 0xffffffff
    // row, components + 1 would already wrap to 0 in 32 bits.
    const Case cases[] = {
        {10, 0, 0, 10},          // nothing to visit: the enumeration's limit
        {10, 0, 1, 21},          // a component adds its trial's limit and at least a second
        {10, 0, 40, 411},        // 1,000 ms of the listing's own work exactly
        {10, 0, 41, 422},
        {3, 0, 20, 64},          // 20 filters of 3 s each, which a host lists in 61 s: not hung
        {2, 0, 4, 11},
        {10, 0, 8617, 86396},
        {10, 0, 8618, 86400},    // at most a day
        {10, 0, 10000, 86400},
        {3600, 0, 0xffffffffu, 86400}, // bounded, without overflow
        {10, 7, 10000, 7},       // --listing-timeout decides alone
        {3600, 86400, 0, 86400},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ListingTimeoutSeconds(c.timeout, c.listing_timeout, c.components), c.limit)
            << c.timeout << " s, --listing-timeout " << c.listing_timeout << ", " << c.components << " components";

    parsed = Parse({u"--listing-timeout", u"86400", u"--timeout", u"5"});
    ASSERT_TRUE(parsed.ok) << parsed.message;
    EXPECT_EQ(parsed.options.listing_timeout_seconds, 86400u);
    EXPECT_EQ(parsed.options.timeout_seconds, 5u) << "each trial keeps its own limit";
    // The listing's limit is accepted with a yes/no question too, like --timeout.
    parsed = Parse({u"--can-play", u"mp3", u"--listing-timeout", u"1"});
    ASSERT_TRUE(parsed.ok) << parsed.message;
    EXPECT_EQ(parsed.options.listing_timeout_seconds, 1u);

    parsed = Parse({u"--listing-timeout", u"5", u"--in-process"});
    ASSERT_FALSE(parsed.ok);
    EXPECT_EQ(parsed.message.rfind("pellorvane-probe: '--in-process' cannot be combined with '--listing-timeout'\n", 0),
              0u)
        << parsed.message;
    parsed = Parse({u"--listing-timeout", u"1", u"--listing-timeout", u"1"});
    ASSERT_FALSE(parsed.ok);
    EXPECT_EQ(parsed.error.problem, PROBE_ARGUMENT_REPEATED);
    // Both sides of the range and two texts that are no number. The empty text counts as a bad
    // value, while the option without anything after it, below, counts as a missing one.
    for (const Text &bad : {Text(u"0"), Text(u"86401"), Text(u"-1"), Text(u"")})
    {
        parsed = Parse({u"--listing-timeout", bad});
        ASSERT_FALSE(parsed.ok);
        EXPECT_EQ(parsed.error.problem, PROBE_ARGUMENT_BAD_VALUE);
        EXPECT_NE(parsed.message.find("whole number of seconds from 1 to 86400"), std::string::npos) << parsed.message;
    }
    parsed = Parse({u"--listing-timeout"});
    ASSERT_FALSE(parsed.ok);
    EXPECT_EQ(parsed.error.problem, PROBE_ARGUMENT_MISSING_VALUE);
}

TEST(Arguments, TheWorkerFormCarriesItsLibraryAndHandles)
{
    // The form is the library, the word bind or nobind, and three decimal handles. 4294967295 is
    // the greatest value of 32 bits and must come through unchanged.
    Parsed parsed = Parse({u"--worker", u"C:\\p\\Pellorvane.dll", u"bind", u"4", u"4294967295", u"12"});
    ASSERT_TRUE(parsed.ok) << parsed.message;
    EXPECT_EQ(parsed.options.query, PROBE_QUERY_WORKER);
    EXPECT_EQ(Text(parsed.options.library_path), u"C:\\p\\Pellorvane.dll");
    EXPECT_TRUE(parsed.options.worker_binds_registry);
    EXPECT_EQ(parsed.options.worker_handles[0], 4ul);
    EXPECT_EQ(parsed.options.worker_handles[1], 4294967295ul);
    EXPECT_EQ(parsed.options.worker_handles[2], 12ul);
    parsed = Parse({u"--worker", u"x.dll", u"nobind", u"1", u"2", u"3"});
    ASSERT_TRUE(parsed.ok) << parsed.message;
    EXPECT_FALSE(parsed.options.worker_binds_registry);

    // Only the exact form the probe writes; it is never mixed with options.
    for (std::initializer_list<Text> args : {
             // One row for each way to miss the form: a handle too few, something after the last,
             // another word than bind or nobind, a sign, a number one above 32 bits (which would
             // wrap to 0), an empty handle, and --worker not in first place.
             std::initializer_list<Text>{u"--worker", u"x.dll", u"bind", u"1", u"2"},
             std::initializer_list<Text>{u"--worker", u"x.dll", u"bind", u"1", u"2", u"3", u"--json"},
             std::initializer_list<Text>{u"--worker", u"x.dll", u"maybe", u"1", u"2", u"3"},
             std::initializer_list<Text>{u"--worker", u"x.dll", u"bind", u"1", u"-2", u"3"},
             std::initializer_list<Text>{u"--worker", u"x.dll", u"bind", u"1", u"4294967296", u"3"},
             std::initializer_list<Text>{u"--worker", u"x.dll", u"bind", u"", u"2", u"3"},
             std::initializer_list<Text>{u"--json", u"--worker", u"x.dll", u"bind", u"1", u"2", u"3"},
         })
        EXPECT_FALSE(Parse(args).ok);
}

// Copies the terminator as well, hence the <=, so the target must hold text.size() + 1 units.
// Going unit by unit needs no cast between char16_t and WCHAR.
void Copy(const Text &text, WCHAR *to)
{
    for (size_t i = 0; i <= text.size(); ++i)
        to[i] = i < text.size() ? text[i] : 0;
}

TEST(SystemMessages, InsertsAreFilledNeverShownRaw)
{
    struct Case
    {
        Text message;
        Text insert;
        Text filled;
    };
    // There is one insert, and it replaces a mark of any number, with two digits (%12) and a
    // closed format such as !lu! included. %% gives one percent sign, %0 ends the message, and %n
    // becomes a space so that the message stays on one line. A mark that is not complete keeps its
    // unfinished part: in "%1!s" only the %1 is replaced.
    const Case cases[] = {
        {u"%1 is not a valid Win32 application.", u"enc.dll", u"enc.dll is not a valid Win32 application."},
        {u"The %1 file %2!s! is in use.", u"it", u"The it file it is in use."},
        {u"Inserts %12 and %3!lu! here", u"X", u"Inserts X and X here"},
        {u"100%% done%0 and what follows", u"X", u"100% done"},
        {u"line%nbreak", u"X", u"line break"},
        {u"ends with %", u"X", u"ends with %"},
        {u"an unclosed %1!s", u"X", u"an unclosed X!s"},
        {u"no inserts", u"X", u"no inserts"},
    };
    for (const Case &c : cases)
    {
        // The message is filled in place and may grow, as when enc.dll replaces %1, so the
        // function is told the buffer's size rather than the text's length.
        WCHAR message[64];
        Copy(c.message, message);
        FillMessageInserts(message, 64, reinterpret_cast<const WCHAR *>(c.insert.c_str()));
        EXPECT_EQ(Text(reinterpret_cast<const char16_t *>(message)), c.filled) << std::string(c.message.begin(), c.message.end());
    }
    // An insert that does not fit is cut, and the message stays terminated.
    WCHAR small[8];
    // "%1 ends" and its terminator fill the 8 units exactly. The 11 units of the insert cannot
    // fit, so the first 7 remain, and the text after the mark is dropped.
    Copy(u"%1 ends", small);
    FillMessageInserts(small, 8, reinterpret_cast<const WCHAR *>(u"a-long-name"));
    EXPECT_EQ(Text(reinterpret_cast<const char16_t *>(small)), u"a-long-");
}

TEST(SafeText, ControlCharactersAreEscapedAndTheRestIsUtf8)
{
    // The literal is split after \x01 and \xa0 because the e and the c that follow are hex digits
    // and would join the escape. C0, DEL and C1 come out as \x with two digits, and U+00A0, the
    // first unit past C1, as UTF-8.
    const Text text = u"a\nb\rc\td\x01" u"e\x1b[31m\x7f\x80\x9f\xa0" u"caf\u00e9\U0001F3B5\xD800z\\n";
    Capture out;
    WriteSafeText(out.file(), reinterpret_cast<const WCHAR *>(text.data()), text.size());
    EXPECT_EQ(out.text(), "a\\nb\\rc\\td\\x01e\\x1b[31m\\x7f\\x80\\x9f\xc2\xa0"
                          "caf\xc3\xa9\xf0\x9f\x8e\xb5\\ud800z\\n");
}

// Invisible controls, each edge of their ranges, and surrogates, between "a" and "z": the text forms show each
// by its number, so a name shows in its own order and two names that differ look different; JSON keeps
// what is valid in it exactly.
TEST(SafeText, FormatControlsAndLoneSurrogatesShowAsTheirOwnNumbers)
{
    struct Case
    {
        Text middle;
        const char *safe;   // WriteSafeText
        const char *quoted; // WriteQuotedText, without its quotes
        const char *json;   // WriteJsonString, without its quotes
    };
    // Most ranges have their first and last members here, with a printable neighbour just outside.
    // A code point above 0xffff is judged as a whole: U+110BD is stored as d804 dcbd but shows as
    // one \U000110bd, not as two escapes. The JSON column differs from the others for valid
    // controls, which it passes raw, and agrees on lone surrogates, which have no UTF-8 form.
    const Case cases[] = {
        {u"\u00ad", "\\u00ad", "\\u00ad", "\xc2\xad"},             // soft hyphen
        {u"\u00ac", "\xc2\xac", "\xc2\xac", "\xc2\xac"},           // its printable neighbour
        {u"\u0600", "\\u0600", "\\u0600", "\xd8\x80"},             // Arabic number sign
        {u"\u0605", "\\u0605", "\\u0605", "\xd8\x85"},
        {u"\u0606", "\xd8\x86", "\xd8\x86", "\xd8\x86"},
        {u"\u061c", "\\u061c", "\\u061c", "\xd8\x9c"},             // Arabic letter mark
        {u"\u06dd", "\\u06dd", "\\u06dd", "\xdb\x9d"},
        {u"\u070f", "\\u070f", "\\u070f", "\xdc\x8f"},
        {u"\u180e", "\\u180e", "\\u180e", "\xe1\xa0\x8e"},        // Mongolian vowel separator
        {u"\u200a", "\xe2\x80\x8a", "\xe2\x80\x8a", "\xe2\x80\x8a"}, // hair space: visible width
        {u"\u200b", "\\u200b", "\\u200b", "\xe2\x80\x8b"},        // zero width space
        {u"\u200e", "\\u200e", "\\u200e", "\xe2\x80\x8e"},        // left-to-right mark
        {u"\u200f", "\\u200f", "\\u200f", "\xe2\x80\x8f"},        // right-to-left mark
        {u"\u2010", "\xe2\x80\x90", "\xe2\x80\x90", "\xe2\x80\x90"},
        {u"\u2028", "\\u2028", "\\u2028", "\xe2\x80\xa8"},        // line separator
        {u"\u2029", "\\u2029", "\\u2029", "\xe2\x80\xa9"},        // paragraph separator
        {u"\u202a", "\\u202a", "\\u202a", "\xe2\x80\xaa"},        // left-to-right embedding
        {u"\u202e", "\\u202e", "\\u202e", "\xe2\x80\xae"},        // right-to-left override
        {u"\u202f", "\xe2\x80\xaf", "\xe2\x80\xaf", "\xe2\x80\xaf"},
        {u"\u205f", "\xe2\x81\x9f", "\xe2\x81\x9f", "\xe2\x81\x9f"},
        {u"\u2060", "\\u2060", "\\u2060", "\xe2\x81\xa0"},        // word joiner
        {u"\u2064", "\\u2064", "\\u2064", "\xe2\x81\xa4"},        // invisible plus
        {u"\u2066", "\\u2066", "\\u2066", "\xe2\x81\xa6"},        // left-to-right isolate
        {u"\u2069", "\\u2069", "\\u2069", "\xe2\x81\xa9"},        // pop directional isolate
        {u"\u206f", "\\u206f", "\\u206f", "\xe2\x81\xaf"},
        {u"\u2070", "\xe2\x81\xb0", "\xe2\x81\xb0", "\xe2\x81\xb0"},
        {u"\ufeff", "\\ufeff", "\\ufeff", "\xef\xbb\xbf"},        // byte order mark
        {u"\ufff9", "\\ufff9", "\\ufff9", "\xef\xbf\xb9"},        // interlinear annotation anchor
        {u"\ufffb", "\\ufffb", "\\ufffb", "\xef\xbf\xbb"},
        {u"\ufffc", "\xef\xbf\xbc", "\xef\xbf\xbc", "\xef\xbf\xbc"},
        {u"\U000110bd", "\\U000110bd", "\\U000110bd", "\xf0\x91\x82\xbd"}, // Kaithi number sign
        {u"\U0001d173", "\\U0001d173", "\\U0001d173", "\xf0\x9d\x85\xb3"}, // musical begin beam
        {u"\U000e0001", "\\U000e0001", "\\U000e0001", "\xf3\xa0\x80\x81"}, // language tag
        {u"\U000e007f", "\\U000e007f", "\\U000e007f", "\xf3\xa0\x81\xbf"}, // cancel tag
        {u"\U000e0080", "\xf3\xa0\x82\x80", "\xf3\xa0\x82\x80", "\xf3\xa0\x82\x80"},
        // The terminal's trick of the issue: shown in the order it is stored.
        {u"\u202egnp.exe\u202c", "\\u202egnp.exe\\u202c", "\\u202egnp.exe\\u202c",
         "\xe2\x80\xaegnp.exe\xe2\x80\xac"},
        // Lone surrogates, each its own unit; a valid pair unchanged.
        {Text(1, char16_t(0xd800)), "\\ud800", "\\ud800", "\\ud800"},
        {Text(1, char16_t(0xdbff)), "\\udbff", "\\udbff", "\\udbff"},
        {Text(1, char16_t(0xdc00)), "\\udc00", "\\udc00", "\\udc00"},
        {Text(1, char16_t(0xdfff)), "\\udfff", "\\udfff", "\\udfff"},
        {Text{char16_t(0xdc00), char16_t(0xd800)}, "\\udc00\\ud800", "\\udc00\\ud800", "\\udc00\\ud800"},
        {u"\U0001F3B5", "\xf0\x9f\x8e\xb5", "\xf0\x9f\x8e\xb5", "\xf0\x9f\x8e\xb5"},
    };
    for (const Case &c : cases)
    {
        // The letters on either side show that an escape neither swallows the next unit nor alters
        // the one before.
        const Text text = u"a" + c.middle + u"z";
        const WCHAR *units = reinterpret_cast<const WCHAR *>(text.data());
        Capture safe, quoted;
        WriteSafeText(safe.file(), units, text.size());
        WriteQuotedText(quoted.file(), units, text.size());
        // The label uses the first unit only, so a pair is named by its high surrogate: U+1F3B5
        // fails as U+D83C. The lambda returns a string, so the result outlives its buffer.
        std::string label = "U+" + [&] {
            char hex[8];
            snprintf(hex, sizeof hex, "%04X", unsigned(c.middle[0]));
            return std::string(hex);
        }();
        EXPECT_EQ(safe.text(), std::string("a") + c.safe + "z") << label;
        EXPECT_EQ(quoted.text(), std::string("\"a") + c.quoted + "z\"") << label;
        EXPECT_EQ(Json(text), std::string("\"a") + c.json + "z\"") << label;
    }
    // Two names that differ only in their lone surrogate look different.
    const Text one = {u'a', char16_t(0xd800)}, other = {u'a', char16_t(0xd801)};
    // WriteUtf8 would turn both names into an a and the same replacement character; here the
    // numbers keep them apart.
    Capture first, second;
    WriteSafeText(first.file(), reinterpret_cast<const WCHAR *>(one.data()), one.size());
    WriteSafeText(second.file(), reinterpret_cast<const WCHAR *>(other.data()), other.size());
    EXPECT_NE(first.text(), second.text());
}

TEST(SafeText, NoCodeUnitReachesTheOutputAsAControlCharacter)
{
    for (unsigned unit = 0; unit < 0x10000; ++unit)
    {
        const WCHAR text[] = {static_cast<WCHAR>(unit)};
        Capture out;
        WriteSafeText(out.file(), text, 1);
        std::string written = out.text();
        for (size_t i = 0; i < written.size(); ++i)
        {
            unsigned char byte = static_cast<unsigned char>(written[i]);
            // Bytes above 0x7f pass this check, since they are parts of longer sequences; C1
            // controls hide among those and need the next one.
            ASSERT_TRUE(byte >= 0x20 && byte != 0x7f) << "unit " << unit;
            // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
            ASSERT_FALSE(byte == 0xc2 && i + 1 < written.size() && static_cast<unsigned char>(written[i + 1]) < 0xa0)
                << "unit " << unit;
        }
    }
}

// Each side of every range's edge: C0, DEL, and C1, which only the text form
// escapes (JSON may carry it raw), then the first printable code point.
TEST(QuotedText, EscapesEachControlRangeUpToItsLastCodePoint)
{
    struct Case
    {
        char16_t unit;
        const char *quoted; // WriteQuotedText
        const char *json;   // WriteJsonString
    };
    const Case cases[] = {
        {0x1f, "\"a\\u001fz\"", "\"a\\u001fz\""}, {0x20, "\"a z\"", "\"a z\""},
        {0x7e, "\"a~z\"", "\"a~z\""},             {0x7f, "\"a\\u007fz\"", "\"a\\u007fz\""},
        {0x80, "\"a\\u0080z\"", "\"a\xc2\x80z\""}, {0x9e, "\"a\\u009ez\"", "\"a\xc2\x9ez\""},
        {0x9f, "\"a\\u009fz\"", "\"a\xc2\x9fz\""}, {0xa0, "\"a\xc2\xa0z\"", "\"a\xc2\xa0z\""},
    };
    for (const Case &c : cases)
    {
        const Text text = {u'a', c.unit, u'z'};
        Capture quoted;
        WriteQuotedText(quoted.file(), text.data(), text.size());
        EXPECT_EQ(quoted.text(), c.quoted) << "U+" << std::hex << unsigned(c.unit);
        EXPECT_EQ(Json(text), c.json) << "U+" << std::hex << unsigned(c.unit);
    }
}

TEST(Guid, ParsesTheRegistryFormBackAndNothingElse)
{
    const GUID filter = {0x56a86895, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
    char text[GUID_TEXT_CHARS];
    FormatGuid(filter, text);
    // The formatted text is ASCII, so widening each char gives the same characters. strlen leaves
    // out the terminator and whatever lies behind it in the buffer.
    Text wide(text, text + strlen(text));
    GUID parsed = {};
    ASSERT_TRUE(ParseGuid(wide.c_str(), &parsed));
    // A GUID is 4 + 2 + 2 + 8 bytes without padding, so comparing the bytes compares the fields.
    EXPECT_EQ(memcmp(&parsed, &filter, sizeof filter), 0);
    ASSERT_TRUE(ParseGuid(u"{56a86895-0ad4-11ce-b03a-0020af0ba770}", &parsed)) << "lower case";
    EXPECT_EQ(memcmp(&parsed, &filter, sizeof filter), 0);
    // In order: nothing, no closing brace, a unit after it, no braces, a dash left out, a digit
    // that is not hex, and a last group one digit short.
    for (const Text &bad : {Text(u""), Text(u"{56A86895-0AD4-11CE-B03A-0020AF0BA770"),
                            Text(u"{56A86895-0AD4-11CE-B03A-0020AF0BA770}x"), Text(u"56A86895-0AD4-11CE-B03A-0020AF0BA770"),
                            Text(u"{56A86895-0AD4-11CE-B03A0020AF0BA770}"), Text(u"{56A8689G-0AD4-11CE-B03A-0020AF0BA770}"),
                            Text(u"{56A86895-0AD4-11CE-B03A-0020AF0BA77}")})
        EXPECT_FALSE(ParseGuid(bad.c_str(), &parsed)) << std::string(bad.begin(), bad.end());
}

// What the C runtime makes of a command line (the rules of CommandLineToArgvW for arguments).
std::vector<Text> SplitCommandLine(const Text &line)
{
    std::vector<Text> args;
    size_t at = 0;
    while (at < line.size())
    {
        while (at < line.size() && line[at] == u' ')
            ++at;
        if (at >= line.size())
            break;
        Text arg;
        // Between quotes a space belongs to the argument. The quotes themselves are dropped, so ""
        // gives an empty argument, which is still added to the result.
        bool quoted = false;
        while (at < line.size() && (quoted || line[at] != u' '))
        {
            // What a run of backslashes means depends on whether a quote follows, so the run is
            // counted first and written afterwards.
            size_t backslashes = 0;
            while (at < line.size() && line[at] == u'\\')
                ++backslashes, ++at;
            if (at < line.size() && line[at] == u'"')
            {
                // Before a quote, each two backslashes stand for one, and an odd one left over
                // makes the quote literal. Five backslashes and a quote give two backslashes and a
                // quote character; four give two, and the quote opens or closes a quoted part.
                arg.append(backslashes / 2, u'\\');
                if (backslashes % 2)
                    arg += u'"';
                else
                    quoted = !quoted;
                ++at;
                continue;
            }
            // Without a quote behind them the backslashes stand for themselves, as at the start of
            // \\server.
            arg.append(backslashes, u'\\');
            // The run may have ended at the line's end or at a space that closes the argument.
            // Both are left to the loop's condition, which would otherwise be passed over.
            if (at < line.size() && (quoted || line[at] != u' '))
                arg += line[at++];
        }
        args.push_back(arg);
    }
    return args;
}

TEST(CommandLine, QuotedArgumentsComeBackUnchanged)
{
    // Each argument breaks a simpler way of quoting: a space, no text at all, a quote inside, a
    // backslash that would escape the closing quote, and backslashes right before a quote. The
    // last starts with two backslashes, which must not be doubled.
    const std::vector<Text> args = {u"C:\\Program Files\\probe.exe", u"", u"a\"b", u"ends\\", u"two\\\\\"q",
                                    u"{8596E5F0-0DA5-11D0-BD21-00A0C911CE86}", u"\\\\server\\share\\x.dll"};
    char16_t line[512];
    size_t length = 0;
    // The line must be terminated and match length before the first append, since each call
    // continues at length.
    line[0] = 0;
    for (const Text &arg : args)
        ASSERT_TRUE(AppendQuotedArgument(line, 512, &length, arg.c_str()));
    EXPECT_EQ(Text(line).size(), length);
    EXPECT_EQ(SplitCommandLine(line), args) << std::string(line, line + length);
}

TEST(CommandLine, AnArgumentThatDoesNotFitLeavesTheLineAsItWas)
{
    char16_t line[16];
    size_t length = 0;
    line[0] = 0;
    // Three units and two quotes make length 5, the figure the sums below start from.
    ASSERT_TRUE(AppendQuotedArgument(line, 16, &length, u"abc"));
    EXPECT_EQ(Text(line), u"\"abc\"");
    // 5 + space + 2 quotes + 8 units = 16: no room left for the terminator.
    EXPECT_FALSE(AppendQuotedArgument(line, 16, &length, u"12345678"));
    // Length and text are both checked because the next call relies on both: a separator or an
    // opening quote left behind would spoil the line.
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(Text(line), u"\"abc\"");
    // 5 + space + 2 quotes + 7 units = 15, and the terminator takes the sixteenth: the longest
    // argument that still fits.
    EXPECT_TRUE(AppendQuotedArgument(line, 16, &length, u"1234567"));
    EXPECT_EQ(Text(line), u"\"abc\" \"1234567\"");
}

TEST(BuiltText, CutsOffAtItsBufferAndSaysSo)
{
    // ClearText comes before the first append, as the appending calls build on the length and the
    // flag kept in the struct.
    BuiltText built;
    ClearText(&built);
    AppendAscii(&built, "error ");
    AppendDecimal(&built, 126);
    AppendAscii(&built, " ");
    AppendHex32(&built, 0xc0000005UL);
    AppendWide(&built, u" caf\u00e9");
    EXPECT_EQ(Text(built.text), u"error 126 0xC0000005 caf\u00e9");
    EXPECT_FALSE(built.truncated);
    // As many more units as the whole buffer holds, on top of the text already there, so it
    // overflows whatever its size is.
    for (int i = 0; i < BUILT_TEXT_CHARS; ++i)
        AppendAscii(&built, "x");
    EXPECT_TRUE(built.truncated);
    // The last unit is kept for the terminator, and the appends after the overflow must not move
    // length past that point.
    EXPECT_EQ(built.length, size_t(BUILT_TEXT_CHARS - 1));
    EXPECT_EQ(built.text[BUILT_TEXT_CHARS - 1], 0);
}

} // namespace
