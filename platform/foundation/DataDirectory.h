#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace platform {

// A data directory that cannot be used: none known, or not private to this user.
class DataDirectoryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The application's data directory and its layout, as on the phone:
//   Documents/                                  (the "Logs" folder, zip files)
//   Library/Preferences/<suite>.json            (user defaults)
//   Library/Application Support/default.sqlite  (the database)
//   Library/Keychain/items.json                 (the secure store)
//   Caches/
class DataDirectory {
public:
    // --data-dir, else $CORVANE_DATA_DIR, else $XDG_DATA_HOME/corvane, else ~/.local/share/corvane;
    // with none of them known it throws DataDirectoryError (never a shared temporary folder).
    static std::filesystem::path resolve(const std::optional<std::string>& fromCommandLine = std::nullopt);
    // Makes `root` the data directory, takes its lock for the rest of the process and creates its
    // layout (folders 0700), each folder from the root down without following a link. A directory
    // another process holds, or an existing folder of it that is not this user's, is open to group
    // or others, or is a link, is refused with DataDirectoryError: another user could have planted
    // files in it.
    static void install(const std::filesystem::path& root);
    // The installed root; installs the resolved default on first use.
    static const std::filesystem::path& root();
    // The installed root, none installed yet: nothing is installed by asking.
    static std::optional<std::filesystem::path> installed();
    // The lock file in the data directory; it holds the process id of the run that holds it.
    static constexpr const char* lockFileName = ".corvane.lock";
    // Rises whenever the installed root changes (0 before the first install): holders of files
    // below the root compare it instead of the paths.
    static uint64_t generation();
    static void resetForTests();
    // A test process refuses this directory (the user's own) at every install: it stops the
    // process with a line, whichever thread asks.
    static void refuseForTests(const std::filesystem::path& root);
    // Lets go of the lock while the directory stays installed: a test that shares its data
    // directory with a process it starts.
    static void unlockForTests();

    static std::filesystem::path documents();
    static std::filesystem::path library();
    static std::filesystem::path preferences();
    static std::filesystem::path applicationSupport();
    static std::filesystem::path database();
    static std::filesystem::path keychain();
    static std::filesystem::path caches();
};

}  // namespace platform
