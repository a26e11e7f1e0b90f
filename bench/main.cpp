/*
 * Runs the benchmarks as usual (every --benchmark_* flag works), and then
 * prints to stderr what the runs mean: the ratio listing/floor for each size
 * and the library's own work per component.  With --pellorvane_table=FILE it
 * also writes those figures as a table for plotting.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <iostream>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "lean_platform.h"

/* Counted so that a benchmark can show that no C++ allocation happened. */
void *operator new(std::size_t bytes)
{
    ++lean::counters().cxx_allocs;
    // operator new may not return null, while malloc(0) may, so a request for nothing still takes
    // one byte.
    if (void *block = std::malloc(bytes ? bytes : 1))
        return block;
    throw std::bad_alloc();
}

// Both forms of delete have to end in free, since the replaced operator new takes its blocks from
// malloc.
void operator delete(void *block) noexcept
{
    std::free(block);
}

void operator delete(void *block, std::size_t) noexcept
{
    std::free(block);
}

namespace {

// Figures combines these words with kSizes into benchmark names. A combination that matches no run
// is left out of the summary without a message.
const char *const kListings[] = {"Playback", "Encoder"};
const char *const kKinds[] = {"typical", "worst"};
// Kept ascending: PrintSummary prints the last entry as the upper end of the range.
const int kSizes[] = {1, 10, 100, 1000, 10000};
/* From here on the library's work per component has to stay constant. */
constexpr int kLinearFrom = 100;

// Sorts its own copy and needs at least one sample. An even count averages the middle two: 4, 1,
// 3, 2 gives (2 + 3) / 2 = 2.5.
double Median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    const size_t middle = samples.size() / 2;
    return samples.size() % 2 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
}

/* Passes everything to the display reporter and keeps the CPU time per call. */
class FigureCollector : public benchmark::BenchmarkReporter {
public:
    explicit FigureCollector(benchmark::BenchmarkReporter *display) : display_(display) {}

    bool ReportContext(const Context &context) override
    {
        // The library only knows this object, so the wrapped reporter has to be given its streams
        // before it prints anything.
        display_->SetOutputStream(&GetOutputStream());
        display_->SetErrorStream(&GetErrorStream());
        return display_->ReportContext(context);
    }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
        {
#if PELLORVANE_BENCHMARK_HAS_SKIPPED
            // The build setting selects the field that the library in use offers. Either way a run
            // ended by SkipWithError leaves no figure.
            if (run.skipped)
#else
            if (run.error_occurred)
#endif
                continue;
            // The adjusted time is per iteration in the run's own unit, and the multiplier is
            // units per second: 2.5 microseconds become 2.5 / 1e6 * 1e9 = 2500.
            const double nanoseconds =
                run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
            // Each repetition adds one sample. The library's own median is kept as well, for runs
            // where only aggregates are reported; other aggregates are ignored.
            if (run.run_type == Run::RT_Iteration)
                samples_[run.run_name.str()].push_back(nanoseconds);
            else if (run.aggregate_name == "median")
                medians_[run.run_name.str()] = nanoseconds;
        }
        display_->ReportRuns(runs);
    }

    void Finalize() override { display_->Finalize(); }

    /* Median CPU nanoseconds per call of the named benchmark, or a negative number. */
    double Nanoseconds(const std::string &name) const
    {
        // Samples come first. An entry exists only once a time was pushed, so Median never gets an
        // empty vector.
        auto found = samples_.find(name);
        if (found != samples_.end())
            return Median(found->second);
        auto median = medians_.find(name);
        return median != medians_.end() ? median->second : -1;
    }

private:
    benchmark::BenchmarkReporter *display_;
    std::map<std::string, std::vector<double>> samples_;
    std::map<std::string, double> medians_;
};

struct Figure {
    std::string listing, kind;
    int components;
    double listing_ns, floor_ns;
};

std::vector<Figure> Figures(const FigureCollector &collector)
{
    std::vector<Figure> figures;
    for (const char *listing : kListings)
        for (const char *kind : kKinds)
            for (int components : kSizes)
            {
                const std::string suffix = std::string("/") + kind + "/" + std::to_string(components);
                Figure figure{listing, kind, components,
                              collector.Nanoseconds(std::string("BM_") + listing + suffix),
                              collector.Nanoseconds(std::string("BM_") + listing + "Floor" + suffix)};
                // A negative time means that side was filtered out or failed; without both sides
                // there is neither a ratio nor a difference.
                if (figure.listing_ns >= 0 && figure.floor_ns >= 0)
                    figures.push_back(figure);
            }
    return figures;
}

// A listing of 5000 ns over a floor of 3000 ns with 100 components gives 20 ns. Timing noise can
// make the result negative.
double OwnPerComponent(const Figure &figure)
{
    return (figure.listing_ns - figure.floor_ns) / figure.components;
}

void PrintSummary(const std::vector<Figure> &figures, std::ostream &out)
{
    if (figures.empty())
        return;
    char line[160];
    out << "\nlisting/floor (median CPU time per call)\n";
    std::snprintf(line, sizeof line, "%-18s %6s %14s %14s %8s %16s\n", "listing", "N", "listing ns", "floor ns",
                  "ratio", "own ns/component");
    out << line;
    for (const Figure &figure : figures)
    {
        std::snprintf(line, sizeof line, "%-18s %6d %14.0f %14.0f %8.2f %16.1f\n",
                      (figure.listing + "/" + figure.kind).c_str(), figure.components, figure.listing_ns,
                      figure.floor_ns, figure.listing_ns / figure.floor_ns, OwnPerComponent(figure));
        out << line;
    }

    std::string spreads;
    for (const char *listing : kListings)
        for (const char *kind : kKinds)
        {
            // The first matching figure sets both bounds, so the initial zeros never take part.
            double low = 0, high = 0;
            int seen = 0;
            for (const Figure &figure : figures)
            {
                // The members are std::string, so these tests compare text and not pointers.
                if (figure.listing != listing || figure.kind != kind || figure.components < kLinearFrom)
                    continue;
                const double own = OwnPerComponent(figure);
                low = seen ? std::min(low, own) : own;
                high = seen ? std::max(high, own) : own;
                ++seen;
            }
            // One size alone would show a spread of 0% and pass.
            if (seen < 2)
                continue;
            // From 10.0 to 11.5 the spread is 15% and "ok"; from 10.0 to 12.5 it is 25% and
            // "MISSED". A low of zero or less is a miss whatever the high.
            std::snprintf(line, sizeof line, "%-18s %8.1f to %8.1f ns: spread %5.1f%% %s\n",
                          (std::string(listing) + "/" + kind).c_str(), low, high, (high / low - 1) * 100,
                          low > 0 && high <= low * 1.2 ? "ok" : "MISSED");
            spreads += line;
        }
    if (!spreads.empty())
        out << "\nown work per component, N = " << kLinearFrom << " to " << kSizes[std::size(kSizes) - 1]
            << " (goal: constant within 20%)\n"
            << spreads;
}

void WriteTable(const std::vector<Figure> &figures, const std::string &path)
{
    std::ofstream table(path);
    table << "# listing kind components listing_ns floor_ns\n";
    for (const Figure &figure : figures)
        table << figure.listing << ' ' << figure.kind << ' ' << figure.components << ' ' << figure.listing_ns << ' '
              << figure.floor_ns << '\n';
    // One test covers a failed open and a failed write, as either leaves the stream in a failed
    // state. The exit code does not change.
    if (!table)
        std::cerr << "cannot write " << path << '\n';
}

/* Removes --pellorvane_table=FILE from the arguments and gives FILE. */
std::string TakeTableFlag(int *argc, char **argv)
{
    // An array and not a pointer, so that sizeof flag - 1 is the length of the prefix without its
    // terminator.
    static const char flag[] = "--pellorvane_table=";
    std::string path;
    int kept = 0;
    for (int i = 0; i < *argc; ++i)
    {
        // Moves the kept arguments down in place and in order; if the flag is repeated, the last
        // one wins.
        if (std::strncmp(argv[i], flag, sizeof flag - 1) == 0)
            path = argv[i] + sizeof flag - 1;
        else
            argv[kept++] = argv[i];
    }
    *argc = kept;
    return path;
}

} // namespace

int main(int argc, char **argv)
{
    // Has to come before the check for unrecognized arguments, which would refuse this flag and
    // end the program.
    const std::string table = TakeTableFlag(&argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    /* Owned by the benchmark library. */
    FigureCollector collector(benchmark::CreateDefaultDisplayReporter());
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    const std::vector<Figure> figures = Figures(collector);
    PrintSummary(figures, std::cerr);
    if (!table.empty())
        WriteTable(figures, table);
    return 0;
}
