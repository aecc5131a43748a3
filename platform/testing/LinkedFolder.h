#pragma once
#include <filesystem>
#include <system_error>
#include <utility>

namespace platform::testing {

// A folder of the data directory swapped for a link to itself while this lives: every write
// below it is refused (no link is followed below the data directory), what it holds stays
// readable. As it is again when this goes.
struct LinkedFolder {
    explicit LinkedFolder(std::filesystem::path folder) : path(std::move(folder)), real(path.string() + ".real") {
        std::filesystem::rename(path, real);
        std::filesystem::create_directory_symlink(real, path);
    }
    ~LinkedFolder() {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        std::filesystem::rename(real, path, ec);
    }
    LinkedFolder(const LinkedFolder&) = delete;
    LinkedFolder& operator=(const LinkedFolder&) = delete;

    std::filesystem::path path;
    std::filesystem::path real;
};

}  // namespace platform::testing
