#pragma once
// What a call raised, as text, for tests that compare failure reasons.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tools/vocabulary/ToolsExceptions.h"

namespace tools::testing {

// The reason of the ToolsExceptions that `call` raises; "(no failure)" when it raises none.
inline std::string reasonOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const ToolsExceptions& e) {
        return e.reason();
    }
    return "(no failure)";
}

// As above, and the failure must be of the `expected` case.
inline std::string reasonOf(const std::function<void()>& call, ToolsExceptions::Case expected) {
    try {
        call();
    } catch (const ToolsExceptions& e) {
        EXPECT_EQ(e.errorCase(), expected);
        return e.reason();
    }
    return "(no failure)";
}

// The text form (case and reason) of the ToolsExceptions that `call` raises; "no error" when none.
inline std::string errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const ToolsExceptions& e) {
        return e.description();
    }
    return "no error";
}

}  // namespace tools::testing
