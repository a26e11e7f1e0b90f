/*
 * Both listings of the built Pellorvane.dll under Wine, against their floors
 * (bench/floors.h), over components registered in the stand-in QXIntrfu.dll:
 * every registry read really goes through Wine's registry, every creation
 * through COM to the stand-in filter DLL.
 *
 *   pellorvane_wine_bench [--sizes 1,100,1000] [--repetitions 9] [--values typical|worst]
 *                         [--table FILE] [--verbose]
 *
 * Prints one line per case, "wine <playback|encoder> <components> ratio <r>",
 * r being the median over the repetitions of listing time / floor time, the
 * two timed back to back (in alternating order) in each repetition.  --table
 * also writes the median times for plotting, --verbose every repetition's
 * times to stderr.  Exits nonzero when a listing fails or gives a list that
 * does not start with the first value registered.
 */
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "encoder_classes.h"
#include "floors.h"
#include "pellorvane.h"
#include "standin_registration.h"
#include "timing.h"
#include "values.h"

namespace {

/* Each timed sample is a batch of calls lasting about this long, so that
 * the timer's resolution and one-off stalls weigh little. */
constexpr double kSampleSeconds = 0.02;

bool verbose = false;

std::wstring Wide(const std::u16string &text)
{
    return std::wstring(text.begin(), text.end());
}

/* What a case registered, and what its listing must give. */
struct Registrations {
    std::unique_ptr<standin::RegistryRoot> root;
    std::vector<std::unique_ptr<standin::FilterClassRegistration>> filters;
    std::vector<CLSID> encoder_classes; /* the class the listing creates, per component */
    std::wstring first_decoder_format;
    std::wstring first_encoder_format;
};

bool Check(bool condition, const char *what, LONG code = 0)
{
    if (!condition)
        std::fprintf(stderr, "wine bench: %s (%#lx)\n", what, static_cast<unsigned long>(code));
    return condition;
}

bool RegisterFilter(Registrations &made, const CLSID &clsid)
{
    made.filters.push_back(std::make_unique<standin::FilterClassRegistration>(clsid));
    return Check(made.filters.back()->status() == ERROR_SUCCESS, "cannot register a filter class",
                 made.filters.back()->status());
}

/*
 * count decoders and count encoders with typical or worst-case values, in
 * order.  Encoders
 * whose value names a row of the class table are created through that row's
 * class, the others through their own identifier; every class is registered
 * as a stand-in filter, so every creation succeeds as on a well-kept machine.
 */
bool Register(values::Kind kind, unsigned count, Registrations &made)
{
    made.root = std::make_unique<standin::RegistryRoot>(L"bench");
    const bool typical = kind == values::Kind::Typical;
    const std::vector<std::u16string> formats = typical ? values::TypicalDecoderFormats() : values::WorstFormats();
    const std::vector<std::u16string> formats_ex =
        typical ? values::TypicalDecoderFormatsEx() : values::WorstFormatsEx();
    const std::vector<std::u16string> encoder_formats =
        typical ? values::TypicalEncoderFormats() : values::WorstFormats();
    made.first_decoder_format = Wide(formats[0]);
    made.first_encoder_format = Wide(encoder_formats[0]);

    for (const EncoderClass &row : encoder_classes)
        if (!RegisterFilter(made, row.clsid))
            return false;

    for (unsigned i = 0; i < count; ++i)
    {
        const LONG status = made.root->AddComponent(
            standin::decoder_category, standin::NewGuid(), i,
            {{L"Media Format", Wide(formats[i % formats.size()])},
             {L"Media Format Ex", Wide(formats_ex[i % formats_ex.size()])}});
        if (!Check(status == ERROR_SUCCESS, "cannot register a decoder", status))
            return false;
    }
    for (unsigned i = 0; i < count; ++i)
    {
        const GUID encoder = standin::NewGuid();
        const std::wstring format = Wide(encoder_formats[i % encoder_formats.size()]);
        const LONG status =
            made.root->AddComponent(standin::encoder_category, encoder, i, {{L"Media Format", format}});
        if (!Check(status == ERROR_SUCCESS, "cannot register an encoder", status))
            return false;
        const EncoderClass *row = FindEncoderClass(format.c_str());
        const CLSID clsid = row ? row->clsid : encoder;
        if (!row && !RegisterFilter(made, clsid))
            return false;
        made.encoder_classes.push_back(clsid);
    }
    return true;
}

using Listing = LONG(__cdecl *)(LPWSTR *);

/* One call of the listing; false unless it succeeds with the list it must start with. */
bool CallListing(Listing listing, const std::wstring &first_format)
{
    LPWSTR list = NULL;
    const LONG result = listing(&list);
    if (!Check(result == PELLORVANE_OK, "listing failed", result))
        return false;
    const bool expected = std::wcsncmp(list, first_format.c_str(), first_format.size()) == 0;
    CoTaskMemFree(list);
    return Check(expected, "listing gave an unexpected list");
}

struct Case {
    const char *name;
    Listing listing;
    LPWSTR (*floor)(const Registrations &);
};

LPWSTR PlaybackFloorCall(const Registrations &)
{
    return PlaybackFloor();
}

LPWSTR EncoderFloorCall(const Registrations &made)
{
    return EncoderFloor(made.encoder_classes.data());
}

struct Timing {
    double listing_seconds, floor_seconds, ratio;
};

/* Seconds per call over a batch of calls. */
template <typename Call>
double TimeBatch(unsigned calls, Call call)
{
    const double start = Now();
    for (unsigned i = 0; i < calls; ++i)
        call();
    return (Now() - start) / calls;
}

bool Measure(const Case &which, const Registrations &made, const std::wstring &first_format, unsigned repetitions,
             Timing *timing)
{
    /* Warm: DLLs loaded, registry keys and class factories cached. */
    for (int i = 0; i < 2; ++i)
    {
        if (!CallListing(which.listing, first_format))
            return false;
        CoTaskMemFree(which.floor(made));
    }

    bool failed = false;
    const auto listing = [&] {
        LPWSTR list = NULL;
        failed |= which.listing(&list) != PELLORVANE_OK;
        CoTaskMemFree(list);
    };
    const auto floor = [&] { CoTaskMemFree(which.floor(made)); };

    const double once = TimeBatch(1, listing);
    const unsigned calls = std::max(1u, static_cast<unsigned>(kSampleSeconds / std::max(once, 1e-7)));
    std::vector<double> listing_times, floor_times, ratios;
    for (unsigned r = 0; r < repetitions && !failed; ++r)
    {
        double listing_time, floor_time;
        if (r % 2)
        {
            floor_time = TimeBatch(calls, floor);
            listing_time = TimeBatch(calls, listing);
        }
        else
        {
            listing_time = TimeBatch(calls, listing);
            floor_time = TimeBatch(calls, floor);
        }
        if (verbose)
            std::fprintf(stderr, "  %s repetition %u: %u calls, listing %.1f us, floor %.1f us\n", which.name, r,
                         calls, listing_time * 1e6, floor_time * 1e6);
        listing_times.push_back(listing_time);
        floor_times.push_back(floor_time);
        ratios.push_back(listing_time / floor_time);
    }
    if (!Check(!failed, "listing failed while timed"))
        return false;
    *timing = Timing{Median(listing_times), Median(floor_times), Median(ratios)};
    return true;
}

std::vector<unsigned> ParseSizes(const char *text)
{
    std::vector<unsigned> sizes;
    for (const char *cursor = text; *cursor;)
    {
        char *end = NULL;
        const unsigned long size = std::strtoul(cursor, &end, 10);
        if (end == cursor)
            return {};
        sizes.push_back(static_cast<unsigned>(size));
        cursor = *end == ',' ? end + 1 : end;
    }
    return sizes;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<unsigned> sizes = {1, 100, 1000};
    unsigned repetitions = 9;
    values::Kind kind = values::Kind::Typical;
    const char *table_path = NULL;
    bool usable = true;
    for (int i = 1; i < argc && usable; ++i)
    {
        const bool has_value = i + 1 < argc;
        if (!std::strcmp(argv[i], "--verbose"))
            verbose = true;
        else if (!std::strcmp(argv[i], "--sizes") && has_value)
            sizes = ParseSizes(argv[++i]);
        else if (!std::strcmp(argv[i], "--repetitions") && has_value)
            repetitions = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--values") && has_value)
        {
            const bool worst = !std::strcmp(argv[++i], "worst");
            kind = worst ? values::Kind::Worst : values::Kind::Typical;
            usable = worst || !std::strcmp(argv[i], "typical");
        }
        else if (!std::strcmp(argv[i], "--table") && has_value)
            table_path = argv[++i];
        else
            usable = false;
    }
    if (!usable || sizes.empty() || !repetitions)
    {
        std::fprintf(stderr, "usage: pellorvane_wine_bench [--sizes 1,100,1000] [--repetitions N] "
                             "[--values typical|worst] [--table FILE] [--verbose]\n");
        return 2;
    }

    /* A host has COM up on its thread already; the encoder listing then only
     * adds a reference, and the apartment is not rebuilt on every call. */
    const HRESULT init = CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
    FILE *table = table_path ? std::fopen(table_path, "w") : NULL;
    if (table)
        std::fprintf(table, "# listing components listing_us floor_us ratio\n");

    const Case cases[] = {{"playback", QXGetSupportedPlaybackFormat, PlaybackFloorCall},
                          {"encoder", QXGetSupportedMediaEncoderFormat, EncoderFloorCall}};
    int status = 0;
    for (unsigned size : sizes)
    {
        Registrations made;
        if (!Register(kind, size, made))
        {
            status = 1;
            break;
        }
        for (const Case &which : cases)
        {
            const std::wstring &first =
                which.listing == QXGetSupportedPlaybackFormat ? made.first_decoder_format : made.first_encoder_format;
            Timing timing;
            if (!Measure(which, made, first, repetitions, &timing))
            {
                status = 1;
                continue;
            }
            std::printf("wine %s %u ratio %.3f\n", which.name, size, timing.ratio);
            std::fflush(stdout);
            if (table)
                std::fprintf(table, "%s %u %.3f %.3f %.6f\n", which.name, size, timing.listing_seconds * 1e6,
                             timing.floor_seconds * 1e6, timing.ratio);
        }
    }
    if (table)
        std::fclose(table);
    if (SUCCEEDED(init))
        CoUninitialize();
    return status;
}
