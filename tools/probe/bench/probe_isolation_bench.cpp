/*
 * What isolation and the explanation cost, over N healthy encoder components
 * of the stand-in registry, each created by the stand-in filter DLL through
 * COM (and D decoder components, none by default):
 * - isolation: pellorvane-probe --explain --json by default (every call in
 *   its worker child) against --in-process;
 * - the explanation: --explain --json --in-process against the time that
 *   both listings took in that same run, as the report gives them.
 *
 *   probe_isolation_bench [--components 1000] [--decoders 0] [--pairs 3] [--timeout 10] [--explain-only]
 *
 * Each pair runs both forms back to back, in alternating order, and takes
 * isolated time / in-process time; with --explain-only a pair is one
 * in-process run.  Prints every pair to stderr and "wine probe isolation
 * ratio R at N components" (not with --explain-only), "wine probe explain ratio R at N
 * components" and "wine probe explain memory M MiB at D + N components" to
 * stdout, each R the median of the pairs, M the highest peak working set of
 * the probe's own process in its --explain runs (private bytes on stderr).  --timeout is the
 * isolated run's (a listing over 10,000 components may need more than 10 s).  Exits nonzero when a run fails
 * or the two forms disagree on the list.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "probe_run.h"

namespace
{

/* The encoder list of a --json report, or "" when there is none. */
std::string EncoderList(const std::string &out)
{
    const std::string key = "  \"encoder\": {\n";
    size_t start = out.find(key);
    size_t list = start == std::string::npos ? start : out.find("    \"list\": \"", start);
    if (list == std::string::npos)
        return "";
    list += 13;
    return out.substr(list, out.find('"', list) - list);
}

/* A listing-level member of a --json report in seconds: key is "playback" or "encoder"; -1 when there is none. */
double ListingSeconds(const std::string &out, const std::string &key, const char *member_name = "milliseconds")
{
    size_t start = out.find("  \"" + key + "\": {\n");
    const std::string member = std::string("\n    \"") + member_name + "\": ";
    size_t at = start == std::string::npos ? start : out.find(member, start);
    return at == std::string::npos ? -1.0 : std::strtod(out.c_str() + at + member.size(), NULL) / 1000.0;
}

/* The creation trials' own time in a --json report, in seconds. */
double TrialSeconds(const std::string &out)
{
    const std::string member = ", \"milliseconds\": ";
    double milliseconds = 0;
    for (size_t at = out.find(member); at != std::string::npos; at = out.find(member, at + 1))
        milliseconds += std::strtod(out.c_str() + at + member.size(), NULL);
    return milliseconds / 1000.0;
}

/* Where an in-process explanation's time went, as its report gives it. */
struct Breakdown
{
    double listings;
    double trials;
    double facts;
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

const double mebibyte = 1024.0 * 1024.0;

/* mode: "--in-process", or the isolated run's "--timeout" with its seconds in timeout. */
bool Run(const wchar_t *mode, const std::wstring &timeout, double *seconds, std::string *list, ProbeMemory *memory,
         Breakdown *breakdown = NULL)
{
    const std::wstring probe = standin::ProgramDirectory() + L"pellorvane-probe.exe";
    ProbeMemory used = {};
    ProbeRun run = timeout.empty() ? RunProbe({L"--explain", L"--json", mode}, probe, 3600000, NULL, &used)
                                   : RunProbe({L"--explain", L"--json", mode, timeout}, probe, 3600000, NULL, &used);
    std::fprintf(stderr, "probe isolation bench: %s run: peak working set %.1f MiB, private bytes %.1f MiB\n",
                 timeout.empty() ? "in-process" : "isolated", used.peak_working_set / mebibyte,
                 used.peak_private / mebibyte);
    if (used.peak_working_set > memory->peak_working_set)
        memory->peak_working_set = used.peak_working_set;
    if (used.peak_private > memory->peak_private)
        memory->peak_private = used.peak_private;
    *seconds = run.seconds;
    *list = EncoderList(run.out);
    double playback = ListingSeconds(run.out, "playback"), encoder = ListingSeconds(run.out, "encoder");
    if (breakdown)
        *breakdown = {playback + encoder, TrialSeconds(run.out), ListingSeconds(run.out, "encoder", "server_facts_milliseconds")};
    if (run.exit_code != 0 || list->empty() || playback < 0 || encoder < 0)
    {
        std::fprintf(stderr, "probe isolation bench: %s run: exit code %lu: %s\n", timeout.empty() ? "in-process" : "isolated",
                     run.exit_code, run.err.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    unsigned components = 1000, decoders = 0, pairs = 3;
    std::wstring timeout = L"10"; /* the probe's default */
    bool explain_only = false;
    for (int i = 1; i < argc; i += 2)
    {
        std::string option = argv[i];
        if (option == "--explain-only")
        {
            explain_only = true;
            --i;
            continue;
        }
        if (i + 1 == argc)
            option = "";
        unsigned value = static_cast<unsigned>(std::strtoul(argv[i + 1], NULL, 10));
        if (option == "--components" && value)
            components = value;
        else if (option == "--decoders")
            decoders = value;
        else if (option == "--pairs" && value)
            pairs = value;
        else if (option == "--timeout" && value)
            timeout = std::to_wstring(value);
        else
        {
            std::fprintf(stderr, "usage: probe_isolation_bench [--components N] [--decoders N] [--pairs N] [--timeout S] "
                                 "[--explain-only]\n");
            return 2;
        }
    }

    standin::RegistryRoot root(L"probe-isolation-bench");
    std::vector<std::unique_ptr<standin::FilterClassRegistration>> filters;
    for (unsigned i = 0; i < components; ++i)
    {
        GUID clsid = standin::NewGuid();
        filters.push_back(std::make_unique<standin::FilterClassRegistration>(clsid));
        if (filters.back()->status() != 0 ||
            root.AddComponent(standin::encoder_category, clsid, i + 1, {{L"Media Format", L"f" + std::to_wstring(i)}}) !=
                0)
        {
            std::fprintf(stderr, "probe isolation bench: registration %u failed\n", i);
            return 1;
        }
    }
    /* Decoders cost the walk a reading each and no trial: they weigh on the report's memory. */
    for (unsigned i = 0; i < decoders; ++i)
        if (root.AddComponent(standin::decoder_category, standin::NewGuid(), i + 1,
                              {{L"Media Format", L"d" + std::to_wstring(i)}}) != 0)
        {
            std::fprintf(stderr, "probe isolation bench: decoder registration %u failed\n", i);
            return 1;
        }

    std::vector<double> isolation_ratios, explain_ratios;
    ProbeMemory memory = {};
    for (unsigned pair = 0; pair < pairs; ++pair)
    {
        double isolated = 0, in_process = 0;
        Breakdown breakdown = {};
        std::string isolated_list, in_process_list;
        bool ok = true;
        if (explain_only)
            ok = Run(L"--in-process", L"", &in_process, &in_process_list, &memory, &breakdown);
        /* Alternating order, so that a warm cache favours neither form. */
        else if (pair % 2)
            ok = Run(L"--in-process", L"", &in_process, &in_process_list, &memory, &breakdown) &&
                 Run(L"--timeout", timeout, &isolated, &isolated_list, &memory);
        else
            ok = Run(L"--timeout", timeout, &isolated, &isolated_list, &memory) &&
                 Run(L"--in-process", L"", &in_process, &in_process_list, &memory, &breakdown);
        if (!ok || (!explain_only && isolated_list != in_process_list) || breakdown.listings <= 0)
        {
            std::fprintf(stderr, "probe isolation bench: the runs failed or disagree\n");
            return 1;
        }
        explain_ratios.push_back(in_process / breakdown.listings);
        if (explain_only)
            std::fprintf(stderr,
                         "probe isolation bench: %u components: in-process --explain %.2f s (trials %.2f s, server "
                         "facts %.2f s), both listings %.2f s, ratio %.3f\n",
                         components, in_process, breakdown.trials, breakdown.facts, breakdown.listings,
                         explain_ratios.back());
        else
        {
            isolation_ratios.push_back(isolated / in_process);
            std::fprintf(stderr,
                         "probe isolation bench: %u components: isolated %.2f s, in-process %.2f s, ratio %.3f; "
                         "both listings %.2f s, explain ratio %.3f\n",
                         components, isolated, in_process, isolation_ratios.back(), breakdown.listings,
                         explain_ratios.back());
        }
    }
    std::fprintf(stderr, "probe isolation bench: highest private bytes %.1f MiB\n", memory.peak_private / mebibyte);
    if (!explain_only)
        std::printf("wine probe isolation ratio %.3f at %u components\n", Median(isolation_ratios), components);
    std::printf("wine probe explain ratio %.3f at %u components\n", Median(explain_ratios), components);
    std::printf("wine probe explain memory %.1f MiB at %u + %u components\n", memory.peak_working_set / mebibyte,
                decoders, components);
    return 0;
}
