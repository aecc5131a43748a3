// Every fuzz target's entry point fed each file of its seed corpus and of its table of inputs that
// once failed (fuzz/regressions/<target>/): a target that no longer builds, a seed it now
// crashes on or a mended fault that returns fails here, without a fuzzing build. Each target runs
// in a process of its own (one test per target), as under libFuzzer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/replay/ReplayTarget.h"

namespace fuzz {
// Test names and listings show the target's name, not its bytes.
void PrintTo(const ReplayTarget& target, std::ostream* out) { *out << target.name; }
}  // namespace fuzz

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> replayInputsIn(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) found.push_back(it->path());
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<uint8_t> replayBytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Replay : public testing::TestWithParam<fuzz::ReplayTarget> {};

TEST_P(Replay, EverySeedAndEveryInputThatOnceFailedRunsClean) {
    const auto& target = GetParam();
    int argc = 0;
    char** argv = nullptr;
    ASSERT_EQ(target.initialize(&argc, &argv), 0);
    const fs::path root = CORVANE_FUZZ_DIR;
    const auto seeds = replayInputsIn(root / "corpus" / target.name);
    ASSERT_FALSE(seeds.empty()) << target.name << " has no seeds in fuzz/corpus";
    auto inputs = seeds;
    const auto regressions = replayInputsIn(root / "regressions" / target.name);
    inputs.insert(inputs.end(), regressions.begin(), regressions.end());
    for (const auto& file : inputs) {
        // Named before it runs: an input that crashes the process is the last one named.
        std::fprintf(stderr, "replaying %s\n", file.c_str());
        const auto bytes = replayBytesOf(file);
        static const uint8_t none = 0;
        EXPECT_EQ(target.run(bytes.empty() ? &none : bytes.data(), bytes.size()), 0) << file;
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, Replay, testing::ValuesIn(fuzz::replayTargets()),
                         [](const testing::TestParamInfo<fuzz::ReplayTarget>& info) { return std::string(info.param.name); });

}  // namespace
