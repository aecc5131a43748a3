#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// Files shipped with the libraries (packet configuration, firmware image, shipped configuration).
class Bundle {
public:
    // Looks in $CORVANE_RESOURCES, then the build tree's resource folder, then <prefix>/share/corvane.
    static std::optional<std::filesystem::path> pathForResource(const std::string& name, const std::string& extension);
    static std::string version();
};

}  // namespace platform
