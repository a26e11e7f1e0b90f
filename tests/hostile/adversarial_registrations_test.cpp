/*
 * Registrations that push at every limit, through the stand-in registry:
 * values of exactly the buffer's size and one unit more, values stored
 * without a terminator or with one inside, a list filled to its last unit,
 * names with spaces, non-ASCII names and lone or reversed surrogate halves,
 * and thousands of components.  Each must give the list the rules give for
 * what the stand-in delivers, with exactly the list left in task memory and
 * every filter released.
 */
#include "hostile_test.h"

using hostile::Creation;
using hostile::Decoder;
using hostile::Encoder;
using hostile::Value;

namespace
{

/* Names "n1,n2,..." joined by commas, cut or padded with 'z' to exactly units code units. */
std::wstring NamesOfLength(size_t units, const wchar_t *prefix = L"n")
{
    std::wstring text;
    for (int n = 1; text.size() < units; ++n)
        text += (n > 1 ? L"," : L"") + std::wstring(prefix) + std::to_wstring(n);
    text.resize(units);
    if (text.back() == L',')
        text.back() = L'z';
    return text;
}

struct Scenario
{
    const char *name;
    std::vector<Decoder> decoders;
    std::vector<Encoder> encoders;
};

std::vector<Scenario> Scenarios()
{
    const std::wstring full = NamesOfLength(511);
    const std::wstring one_name_full(511, L'b');
    const std::wstring nearly_full(509, L'c');
    const std::wstring surrogates = L"\xd83c\xdfb5,\xd800,\xdc00,\xdfb5\xd83c";
    return {
        {"value of exactly 511 units, then more values",
         {{{{full}, {L"mp3"}}}, {{{L"wma,x"}}}},
         {{{full}, Creation::creatable}, {{L"x"}, Creation::creatable}}},
        {"a 511-unit name after a short list is dropped, a shorter later one still fits",
         {{{{L"mp3"}}}, {{{one_name_full}, {L"wav"}}}, {{{L"ogg"}}}},
         {{{L"aac"}, Creation::creatable}, {{one_name_full}, Creation::creatable}, {{L"ac3"}, Creation::creatable}}},
        {"list filled to its last unit",
         {{{{nearly_full}}}, {{{L"ab,c,d"}}}, {{{L"e"}}}},
         {{{nearly_full}, Creation::creatable}, {{L"ab,c,d"}, Creation::creatable}}},
        {"values one unit longer than the buffer are not delivered",
         {{{{std::wstring(512, L'd')}, {L"mp3"}}}, {{{NamesOfLength(512)}}}, {{{L"wav"}}}},
         {{{std::wstring(512, L'e')}, Creation::creatable}, {{L"aac"}, Creation::creatable}}},
        {"values stored without a terminator",
         {{{{full, false}}}, {{{L"mp3,wma", false}, {L"wav", false}}}},
         {{{L"aac,ac3", false}, Creation::creatable}, {{one_name_full, false}, Creation::creatable}}},
        {"a terminator inside a value ends it",
         {{{{std::wstring(L"mp3\0wma,wav", 11)}, {std::wstring(L"ogg\0", 4), false}}},
          {{{std::wstring(L"\0mp3", 4)}}}},
         {{{std::wstring(L"aac\0ac3", 7)}, Creation::creatable}}},
        {"names with spaces",
         {{{{L" mp3,mp3 , m p3"}, {L"mp3,  ,wma  ,wma"}}}, {{{L"   "}}}, {{{L"mp3 , mp3,,  mp3"}}}},
         {{{L"mp3 "}, Creation::creatable}, {{L" wav,wav "}, Creation::creatable}, {{L" "}, Creation::creatable}}},
        {"non-ASCII names compared unit by unit",
         {{{{L"\u00e9t\u00e9,\u00c9T\u00c9"}, {L"\u6f22\u5b57,\u5b57"}}},
          {{{L"\uff4d\uff50\uff13,mp3,\u043c\u043f3"}}},
          {{{L"\u0645\u0631\u062d\u0628\u0627,\u00e9"}}}},
         {{{L"\u00c9t\u00e9"}, Creation::creatable}, {{L"\uff2d\uff30\uff13"}, Creation::creatable}}},
        {"surrogate halves, paired, lone and reversed",
         {{{{surrogates}}}, {{{L"\xd83c,\xdfb5,x\xdbff"}, {L"\xdc00\xd800,\xd800"}}}, {{{L"\xdfff"}}}},
         {{{L"\xd83c\xdfb5"}, Creation::creatable}, {{L"\xdbff\xdfff,\xd83c"}, Creation::creatable},
          {{L"\xd800"}, Creation::interface_less}}},
    };
}

/* Checks one listing against the rules' list, with the ownership rule checked by the spy. */
void CheckListing(int line, const char *what, LONG(__cdecl *listing)(LPWSTR *), const std::wstring &expected,
                  TaskMemorySpy *spy)
{
    Listing seen = CallListing(line, listing, spy);
    ok_at(line, seen.result == 0, "%s listing gave %#lx", what, seen.result);
    ok_at(line, seen.formats == expected, "%s list of %zu units %s, the rules give %zu units %s", what,
          seen.formats.size(), check::Text(seen.formats).c_str(), expected.size(), check::Text(expected).c_str());
}

void TestScenarios(const PellorvaneDll &dll, const standin::FilterCounters &counters, TaskMemorySpy *spy)
{
    for (const Scenario &scenario : Scenarios())
    {
        check::context = scenario.name;
        const hostile::Registrations registrations(L"adversarial", scenario.decoders, scenario.encoders);
        const LONG created_before = counters.Created();
        CheckListing(__LINE__, "playback", dll.playback_formats, registrations.ExpectedPlayback(), spy);
        CheckListing(__LINE__, "encoder", dll.encoder_formats, registrations.ExpectedEncoder(), spy);
        const LONG created = counters.Created() - created_before;
        ok(created == registrations.ObjectsPerEncoderListing(), "%ld stand-in objects created, expected %ld",
           created, registrations.ObjectsPerEncoderListing());
        ok(counters.Live() == 0, "%ld stand-in objects still alive", counters.Live());
        ok(CurrentApartment() == -1, "COM left initialised: apartment %d", CurrentApartment());
    }
}

/* Far more components than the list has room for: the list fills, later names are dropped. */
void TestThousandsOfComponents(const PellorvaneDll &dll, const standin::FilterCounters &counters, TaskMemorySpy *spy)
{
    enum
    {
        DECODERS = 2500,
        ENCODERS = 1500,
        /* Only every so many encoders has a creatable filter. */
        CREATABLE_EVERY = 100
    };
    check::context = "thousands of components";
    std::vector<Decoder> decoders;
    for (int i = 0; i < DECODERS; ++i)
    {
        /* Names grow longer, so that short ones still fit after long ones are dropped. */
        const std::wstring name = L"d" + std::to_wstring(i) + std::wstring(static_cast<size_t>(i % 7), L'x');
        decoders.push_back({{{name + L"," + name}, {L"e" + std::to_wstring(i % 50)}}});
    }
    std::vector<Encoder> encoders;
    for (int i = 0; i < ENCODERS; ++i)
        encoders.push_back({{L"c" + std::to_wstring(i)},
                            i % CREATABLE_EVERY == 0 ? Creation::creatable : Creation::unregistered});
    const hostile::Registrations registrations(L"thousands", decoders, encoders);
    ok(registrations.ExpectedPlayback().size() > 500, "the registration does not fill the list: %zu units",
       registrations.ExpectedPlayback().size());

    const LONG created_before = counters.Created();
    CheckListing(__LINE__, "playback", dll.playback_formats, registrations.ExpectedPlayback(), spy);
    CheckListing(__LINE__, "encoder", dll.encoder_formats, registrations.ExpectedEncoder(), spy);
    const LONG created = counters.Created() - created_before;
    ok(created == registrations.ObjectsPerEncoderListing(), "%ld stand-in objects created, expected %ld", created,
       registrations.ObjectsPerEncoderListing());
    ok(counters.Live() == 0, "%ld stand-in objects still alive", counters.Live());
}

} // namespace

int main()
{
    static hostile::Environment environment;
    if (environment.ready())
    {
        TestScenarios(environment.dll, environment.counters, environment.spy());
        TestThousandsOfComponents(environment.dll, environment.counters, environment.spy());
    }
    return environment.Finish("adversarial_registrations_test");
}
