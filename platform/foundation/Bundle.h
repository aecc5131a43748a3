#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace platform {

// Files shipped with the libraries (packet configuration, firmware image, shipped configuration).
class Bundle {
public:
    // Looks in $CORVANE_RESOURCES, then the build tree's resource folder, then <prefix>/share/corvane.
    static std::optional<std::filesystem::path> pathForResource(const std::string& name, const std::string& extension);
    static std::string version();

    // The main bundle's information dictionary ("CFBundleShortVersionString", "CFBundleVersion"),
    // both the build's version unless a test set another; absent when a test removed it.
    static std::optional<nlohmann::json> infoDictionary();
    static void setInfoDictionaryForTests(std::optional<nlohmann::json> dictionary);

    // Where the store receipt of this installation lies; none for a build not installed from a
    // store (as this one). Tests and the command line set it.
    static std::optional<std::filesystem::path> appStoreReceiptURL();
    static void setAppStoreReceiptURL(std::optional<std::filesystem::path> location);
    static void resetForTests();
};

}  // namespace platform
