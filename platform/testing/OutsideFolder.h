#pragma once
#include <filesystem>
#include <system_error>
#include <utility>

namespace platform::testing {

// A folder beside a test's data directory, for the targets of planted links: a file the system
// must never touch through a link. Removed, with what it holds, when the test ends.
struct OutsideFolder {
    explicit OutsideFolder(std::filesystem::path folder) : path(std::move(folder)) {
        std::filesystem::create_directories(path);
    }
    ~OutsideFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    OutsideFolder(const OutsideFolder&) = delete;
    OutsideFolder& operator=(const OutsideFolder&) = delete;

    std::filesystem::path path;
};

}  // namespace platform::testing
