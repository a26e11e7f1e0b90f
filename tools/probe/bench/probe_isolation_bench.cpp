/*
 * What isolation costs: pellorvane-probe --explain --json by default (every
 * call in its worker child) against --in-process, over healthy encoder
 * components of the stand-in registry, each created by the stand-in filter
 * DLL through COM.
 *
 *   probe_isolation_bench [--components 1000] [--pairs 3]
 *
 * Each pair runs both forms back to back, in alternating order, and takes
 * isolated time / in-process time.  Prints every pair to stderr and
 * "wine probe isolation ratio R" to stdout, R being the median of the pairs.
 * Exits nonzero when a run fails or the two forms disagree on the list.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../tests/probe_run.h"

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

bool Run(const wchar_t *mode, double *seconds, std::string *list)
{
    ProbeRun run = mode ? RunProbe({L"--explain", L"--json", mode}, standin::ProgramDirectory() + L"pellorvane-probe.exe",
                                   600000)
                        : RunProbe({L"--explain", L"--json"}, standin::ProgramDirectory() + L"pellorvane-probe.exe",
                                   600000);
    *seconds = run.seconds;
    *list = EncoderList(run.out);
    if (run.exit_code != 0 || list->empty())
    {
        std::fprintf(stderr, "probe isolation bench: %s run: exit code %lu: %s\n", mode ? "in-process" : "isolated",
                     run.exit_code, run.err.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    unsigned components = 1000, pairs = 3;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        std::string option = argv[i];
        unsigned value = static_cast<unsigned>(std::strtoul(argv[i + 1], NULL, 10));
        if (option == "--components" && value)
            components = value;
        else if (option == "--pairs" && value)
            pairs = value;
        else
        {
            std::fprintf(stderr, "usage: probe_isolation_bench [--components N] [--pairs N]\n");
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

    std::vector<double> ratios;
    for (unsigned pair = 0; pair < pairs; ++pair)
    {
        double isolated = 0, in_process = 0;
        std::string isolated_list, in_process_list;
        /* Alternating order, so that a warm cache favours neither form. */
        bool ok = pair % 2 ? Run(L"--in-process", &in_process, &in_process_list) && Run(NULL, &isolated, &isolated_list)
                           : Run(NULL, &isolated, &isolated_list) && Run(L"--in-process", &in_process, &in_process_list);
        if (!ok || isolated_list != in_process_list)
        {
            std::fprintf(stderr, "probe isolation bench: the runs failed or disagree\n");
            return 1;
        }
        ratios.push_back(isolated / in_process);
        std::fprintf(stderr, "probe isolation bench: %u components: isolated %.2f s, in-process %.2f s, ratio %.3f\n",
                     components, isolated, in_process, ratios.back());
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("wine probe isolation ratio %.3f\n", ratios[ratios.size() / 2]);
    return 0;
}
