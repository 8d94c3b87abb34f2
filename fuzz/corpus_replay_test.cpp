// SPDX-License-Identifier: GPL-3.0-or-later
// `make test` runs every fuzz target over its committed corpus, the
// reproducers of past findings included, without fuzzing: the inputs that once
// broke a parser stay in the tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"

namespace fs = std::filesystem;

namespace {

const fs::path kCorpora = fs::path(MORAVINE_SOURCE_DIR) / "fuzz" / "corpus";

std::vector<std::string> corpus_names() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(kCorpora))
        if (e.is_directory()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FuzzCorpora, EveryTargetHasACorpusAndEveryCorpusATarget) {
    std::vector<std::string> targets;
    for (const auto& [name, entry] : fuzz_entries()) targets.push_back(name);
    EXPECT_EQ(corpus_names(), targets);
}

class FuzzCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(FuzzCorpus, EveryInputPassesTheTarget) {
    auto it = fuzz_entries().find(GetParam());
    ASSERT_NE(it, fuzz_entries().end()) << "no fuzz target for corpus " << GetParam();
    std::vector<fs::path> inputs;
    for (const auto& e : fs::recursive_directory_iterator(kCorpora / GetParam()))
        if (e.is_regular_file()) inputs.push_back(e.path());
    std::sort(inputs.begin(), inputs.end());
    ASSERT_FALSE(inputs.empty());
    for (const fs::path& input : inputs) {
        std::ifstream in(input, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // A failing check aborts; the name tells which input it was.
        std::fprintf(stderr, "%s\n", input.filename().c_str());
        it->second(bytes.data(), bytes.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpus, ::testing::ValuesIn(corpus_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
