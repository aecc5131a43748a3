#pragma once
#include <mutex>
#include <optional>
#include <string>

namespace platform {

// The crash reporter's stand-in: records that it was started and with which key (a setting;
// never written to a log).
class CrashReporter {
public:
    static CrashReporter& shared();
    static void resetForTests();

    void startWithAPIKey(const std::string& apiKey);
    bool isStarted() const;
    std::optional<std::string> apiKey() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> apiKey_;
};

}  // namespace platform
