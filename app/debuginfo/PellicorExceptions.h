#pragma once
#include <exception>
#include <string>

namespace app {

// The application's error type of debug-info reporting: one case, DebugInfoManager, carrying a
// reason text. what() gives the text form, DebugInfoManager(reason: "...").
class PellicorExceptions : public std::exception {
public:
    enum Case { DebugInfoManager };

    PellicorExceptions(Case errorCase, std::string reason);

    Case errorCase() const { return case_; }
    const std::string& reason() const { return reason_; }
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    Case case_;
    std::string reason_;
    std::string description_;
};

}  // namespace app
