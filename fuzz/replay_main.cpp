/*
 * Runs a fuzz target over saved inputs without the fuzzing engine, so the
 * corpus is a regression test in any build: replay FILE|DIRECTORY...
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

std::vector<std::filesystem::path> InputsOf(const std::filesystem::path &argument)
{
    std::vector<std::filesystem::path> inputs;
    if (!std::filesystem::is_directory(argument))
        return {argument};
    for (const auto &entry : std::filesystem::directory_iterator(argument))
        if (entry.is_regular_file())
            inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

} // namespace

int main(int argc, char **argv)
{
    std::size_t replayed = 0;
    for (int i = 1; i < argc; ++i)
    {
        for (const std::filesystem::path &input : InputsOf(argv[i]))
        {
            std::ifstream file(input, std::ios::binary);
            if (!file)
            {
                std::fprintf(stderr, "cannot read %s\n", input.c_str());
                return 1;
            }
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            ++replayed;
        }
    }
    std::printf("replayed %zu inputs\n", replayed);
    /* A corpus that went missing must not pass as a clean run. */
    return replayed ? 0 : 1;
}
