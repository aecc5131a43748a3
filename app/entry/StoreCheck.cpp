#include "app/entry/StoreCheck.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/OpenFolder.h"
#include "tools/database/Database.h"

namespace app {

namespace {

// Creates, writes and removes a file: a read-only file system, a full disk or a size limit
// refuses one of them.
// The folder is reached as every write reaches it: a link on the way is named and refused.
void probe(const std::filesystem::path& folder) {
    const auto opened = platform::OpenFolder::open(folder, false);
    if (!opened.isOpen()) throw std::runtime_error("data directory " + opened.error());
    const std::string name = ".corvane-write-check-" + std::to_string(::getpid());
    auto refused = [&](int error) {
        return std::runtime_error("data directory " + folder.string() + " cannot be written: " + std::strerror(error));
    };
    ::unlinkat(opened.fd(), name.c_str(), 0);  // left by a killed run of the same process id
    const int fd = ::openat(opened.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw refused(errno);
    const char byte = 0;
    const bool written = ::write(fd, &byte, 1) == 1;
    int error = errno;
    const bool closed = ::close(fd) == 0;
    if (written && !closed) error = errno;
    const bool removed = ::unlinkat(opened.fd(), name.c_str(), 0) == 0;
    if (!written || !closed) throw refused(error);
    if (!removed) throw refused(errno);
}

}  // namespace

void StoreCheck::atStart() {
    using platform::DataDirectory;
    for (const auto& folder : {DataDirectory::root(), DataDirectory::documents(), DataDirectory::preferences(),
                               DataDirectory::applicationSupport(), DataDirectory::keychain().parent_path(),
                               DataDirectory::caches()})
        probe(folder);
    try {
        tools::Database::current();
    } catch (const std::exception& error) {
        throw std::runtime_error("cannot use the database " + tools::Database::defaultPath().string() + ": " + error.what());
    }
}

std::string StoreCheck::notStoredText() { return notStoredText(tools::Database::failedWrites()); }

std::string StoreCheck::notStoredText(const std::map<std::string, int64_t>& byTable) {
    int64_t total = 0;
    std::string tables;
    for (const auto& [table, rows] : byTable) {
        total += rows;
        tables += fmt::format("{}{} {}", tables.empty() ? "" : ", ", table, rows);
    }
    if (total == 0) return {};
    return fmt::format("{} {} not stored ({})", total, total == 1 ? "row" : "rows", tables);
}

}  // namespace app
