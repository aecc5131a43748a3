#include "app/entry/StoreCheck.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/foundation/DataDirectory.h"
#include "tools/database/Database.h"

namespace app {

namespace {

// Creates, writes and removes a file: a read-only file system, a full disk or a size limit
// refuses one of them.
void probe(const std::filesystem::path& folder) {
    std::string name = (folder / ".corvane-write-check-XXXXXX").string();
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    auto refused = [&](int error) {
        return std::runtime_error("data directory " + folder.string() + " cannot be written: " + std::strerror(error));
    };
    if (fd < 0) throw refused(errno);
    const char byte = 0;
    const bool written = ::write(fd, &byte, 1) == 1;
    int error = errno;
    const bool closed = ::close(fd) == 0;
    if (written && !closed) error = errno;
    const bool removed = ::unlink(name.c_str()) == 0;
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
