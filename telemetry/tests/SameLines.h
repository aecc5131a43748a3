#pragma once
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace telemetry::testing {

// Fails at the first line where two long texts differ, showing that line of each (its first 200
// characters first, so a long line stays readable), instead of the two texts whole.
inline void expectSameLines(const std::string& actual, const std::string& expected, const std::string& what) {
    if (actual == expected) return;
    std::istringstream got(actual);
    std::istringstream want(expected);
    std::string gotLine;
    std::string wantLine;
    for (int line = 1;; ++line) {
        const bool more = static_cast<bool>(std::getline(got, gotLine));
        const bool moreWanted = static_cast<bool>(std::getline(want, wantLine));
        if (!more && !moreWanted) break;
        ASSERT_EQ(more ? gotLine.substr(0, 200) : "<end>", moreWanted ? wantLine.substr(0, 200) : "<end>")
            << what << " line " << line;
        ASSERT_EQ(gotLine, wantLine) << what << " line " << line;
    }
    FAIL() << what << ": the texts differ";
}

}  // namespace telemetry::testing
