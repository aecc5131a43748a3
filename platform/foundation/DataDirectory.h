#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// The application's data directory and its layout, as on the phone:
//   Documents/                                  (the "Logs" folder, zip files)
//   Library/Preferences/<suite>.json            (user defaults)
//   Library/Application Support/default.sqlite  (the database)
//   Library/Keychain/items.json                 (the secure store)
//   Caches/
class DataDirectory {
public:
    // --data-dir, else $CORVANE_DATA_DIR, else $XDG_DATA_HOME/corvane, else ~/.local/share/corvane.
    static std::filesystem::path resolve(const std::optional<std::string>& fromCommandLine = std::nullopt);
    // Makes `root` the data directory and creates its layout (folders 0700). Throws on failure.
    static void install(const std::filesystem::path& root);
    // The installed root; installs the resolved default on first use.
    static const std::filesystem::path& root();
    static void resetForTests();

    static std::filesystem::path documents();
    static std::filesystem::path library();
    static std::filesystem::path preferences();
    static std::filesystem::path applicationSupport();
    static std::filesystem::path database();
    static std::filesystem::path keychain();
    static std::filesystem::path caches();
};

}  // namespace platform
