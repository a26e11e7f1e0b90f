// The whole layout of each renderer, compared with its golden file: one
// report that holds every cause, every way a call ends and every optional
// member, rendered as the probe renders it.  A layout change shows here as
// a diff of the golden file; PELLORVANE_UPDATE_GOLDEN=1 rewrites them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "memory_stream.h"
#include "probe_golden_report.h"
#include "render/probe_render.h"

namespace
{

std::string Rendered(const ProbeReport &report, ProbeOutput output, bool explain)
{
    Capture out;
    RenderTarget target = {out.file(), output, explain};
    RenderReport(target, report);
    return out.text();
}

void CompareWithGolden(const std::string &name, const std::string &made)
{
    std::string path = std::string(PELLORVANE_PROBE_GOLDEN_DIR) + "/" + name;
    if (std::getenv("PELLORVANE_UPDATE_GOLDEN"))
    {
        std::ofstream(path, std::ios::binary) << made;
        return;
    }
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << "no golden file " << path;
    std::stringstream golden;
    golden << file.rdbuf();
    EXPECT_EQ(made, golden.str()) << name << " differs from its golden file; if the change is meant, "
                                             "rewrite it with PELLORVANE_UPDATE_GOLDEN=1 and read the diff";
}

TEST(Golden, TheTextRendererSLayoutWhole)
{
    golden::Report isolated(true), in_process(false);
    std::string made = Rendered(isolated.report, PROBE_OUTPUT_LINES, true) + "----\n" +
                       Rendered(isolated.report, PROBE_OUTPUT_RAW, true) + "----\n" +
                       Rendered(in_process.report, PROBE_OUTPUT_LINES, true) + "----\n" +
                       Rendered(isolated.unexplained, PROBE_OUTPUT_LINES, false) + "----\n" +
                       Rendered(in_process.unexplained, PROBE_OUTPUT_RAW, false) + "----\n" +
                       Rendered(isolated.broken, PROBE_OUTPUT_LINES, true);
    CompareWithGolden("report.txt", made);
}

TEST(Golden, TheJsonRendererSLayoutWhole)
{
    golden::Report isolated(true), in_process(false);
    std::string made = Rendered(isolated.report, PROBE_OUTPUT_JSON, true) +
                       Rendered(in_process.report, PROBE_OUTPUT_JSON, true) +
                       Rendered(isolated.unexplained, PROBE_OUTPUT_JSON, false) +
                       Rendered(in_process.unexplained, PROBE_OUTPUT_JSON, false) +
                       Rendered(isolated.broken, PROBE_OUTPUT_JSON, true) +
                       Rendered(in_process.broken, PROBE_OUTPUT_JSON, true);
    CompareWithGolden("report.json", made);
}

} // namespace
