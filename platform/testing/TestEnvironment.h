#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Clock.h"

namespace platform {

// Resets of process-wide singletons. Each singleton that keeps state registers its reset once;
// the test environment runs them all so every test starts from a clean process state.
class SingletonResets {
public:
    static void add(const std::string& name, std::function<void()> reset);
    static void runAll();
};

// A fresh temporary data directory, a manual clock, the loopback configuration and every
// singleton reset; everything is undone when it goes away.
class TestEnvironment {
public:
    explicit TestEnvironment(double startSeconds = 1700000000.0);
    ~TestEnvironment();
    TestEnvironment(const TestEnvironment&) = delete;
    TestEnvironment& operator=(const TestEnvironment&) = delete;

    const std::filesystem::path& dataDirectory() const { return root_; }
    ManualClock& clock() { return *clock_; }

private:
    std::filesystem::path root_;
    std::shared_ptr<ManualClock> clock_;
};

}  // namespace platform
