#include "platform/foundation/DataDirectory.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>

namespace platform {

namespace fs = std::filesystem;

namespace {
std::mutex mutex;
std::optional<fs::path> installed;  // guarded by mutex

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

void makePrivateDirectory(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw std::runtime_error("cannot create directory " + dir.string() + ": " + ec.message());
    ::chmod(dir.c_str(), 0700);
}
}  // namespace

fs::path DataDirectory::resolve(const std::optional<std::string>& fromCommandLine) {
    if (fromCommandLine && !fromCommandLine->empty()) return *fromCommandLine;
    if (auto v = env("CORVANE_DATA_DIR")) return *v;
    if (auto v = env("XDG_DATA_HOME")) return fs::path(*v) / "corvane";
    if (auto v = env("HOME")) return fs::path(*v) / ".local" / "share" / "corvane";
    return fs::temp_directory_path() / "corvane";
}

void DataDirectory::install(const fs::path& root) {
    fs::path absolute = fs::absolute(root);
    makePrivateDirectory(absolute);
    for (const char* sub : {"Documents", "Library", "Library/Preferences", "Library/Application Support",
                            "Library/Keychain", "Caches"})
        makePrivateDirectory(absolute / sub);
    std::lock_guard lock(mutex);
    installed = absolute;
}

const fs::path& DataDirectory::root() {
    {
        std::lock_guard lock(mutex);
        if (installed) return *installed;
    }
    install(resolve());
    std::lock_guard lock(mutex);
    return *installed;
}

void DataDirectory::resetForTests() {
    std::lock_guard lock(mutex);
    installed.reset();
}

fs::path DataDirectory::documents() { return root() / "Documents"; }
fs::path DataDirectory::library() { return root() / "Library"; }
fs::path DataDirectory::preferences() { return root() / "Library" / "Preferences"; }
fs::path DataDirectory::applicationSupport() { return root() / "Library" / "Application Support"; }
fs::path DataDirectory::database() { return applicationSupport() / "default.sqlite"; }
fs::path DataDirectory::keychain() { return root() / "Library" / "Keychain" / "items.json"; }
fs::path DataDirectory::caches() { return root() / "Caches"; }

}  // namespace platform
