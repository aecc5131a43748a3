#include "platform/foundation/FileManager.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "platform/foundation/DataDirectory.h"
#include "platform/testing/TestEnvironment.h"

namespace platform {

namespace fs = std::filesystem;

namespace {
std::atomic<bool> fileManagerSyncs{true};
const bool fileManagerSyncsResetRegistered = [] {
    SingletonResets::add("platform.FileManager.syncs", [] { FileManager::setSyncsForTests(true); });
    return true;
}();

std::string errnoText(const std::string& what, const fs::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

bool writeAll(int fd, std::string_view contents) {
    const char* p = contents.data();
    std::size_t left = contents.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}
}  // namespace

fs::path FileManager::documentsDirectory() { return DataDirectory::documents(); }
fs::path FileManager::libraryDirectory() { return DataDirectory::library(); }
fs::path FileManager::cachesDirectory() { return DataDirectory::caches(); }

bool FileManager::fileExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

bool FileManager::isDirectory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

FileManager::Error FileManager::createDirectory(const fs::path& path, bool withIntermediates) {
    // Owner-only whatever the umask: the folders hold the user's logs and stores.
    const auto make = [](const fs::path& folder) -> Error {
        if (::mkdir(folder.c_str(), 0700) == 0) return std::nullopt;
        const int error = errno;
        if (error == EEXIST && isDirectory(folder)) return std::nullopt;
        return "cannot create directory " + folder.string() + ": " + std::strerror(error);
    };
    if (!withIntermediates) return make(path);
    fs::path folder;
    for (const auto& part : path.lexically_normal()) {
        folder /= part;
        if (isDirectory(folder)) continue;
        if (auto error = make(folder)) return error;
    }
    return std::nullopt;
}

FileManager::Error FileManager::writeAtomically(const fs::path& path, std::string_view contents, unsigned mode) {
    // A fresh name no one else can have made or linked: mkstemp opens with O_CREAT|O_EXCL, mode 0600.
    std::string pattern = path.string() + temporarySuffix + "XXXXXX";
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    const fs::path temp = pattern;
    if (fd < 0) return errnoText("cannot create", temp);
    auto fail = [&](const std::string& what, const fs::path& where) {
        auto error = errnoText(what, where);
        ::close(fd);
        ::unlink(temp.c_str());
        return error;
    };
    if (::fchmod(fd, mode) != 0) return fail("cannot set the mode of", temp);
    if (!writeAll(fd, contents) || (fileManagerSyncs && ::fsync(fd) != 0)) return fail("cannot write", temp);
    if (::close(fd) != 0) {
        auto error = errnoText("cannot write", temp);
        ::unlink(temp.c_str());
        return error;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        auto error = errnoText("cannot replace", path);
        ::unlink(temp.c_str());
        return error;
    }
    if (!fileManagerSyncs) return std::nullopt;
    // The rename itself is only durable once the folder is.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return errnoText("cannot sync", folder);
    const bool synced = ::fsync(dir) == 0;
    auto error = synced ? Error{} : Error{errnoText("cannot sync", folder)};
    ::close(dir);
    return error;
}

void FileManager::setSyncsForTests(bool on) {
    (void)fileManagerSyncsResetRegistered;
    fileManagerSyncs = on;
}

FileManager::Error FileManager::append(const fs::path& path, std::string_view contents, unsigned mode) {
    // A link planted in the file's place would carry the lines anywhere: it is not followed.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno == ELOOP) return "not opened " + path.string() + ": it is a symbolic link";
    if (fd < 0) return errnoText("cannot open", path);
    bool ok = writeAll(fd, contents);
    auto error = ok ? Error{} : Error{errnoText("cannot append to", path)};
    ::close(fd);
    return error;
}

std::optional<std::string> FileManager::read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

FileManager::Error FileManager::removeItem(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return "cannot remove " + path.string() + ": " + ec.message();
    return std::nullopt;
}

std::vector<fs::path> FileManager::contentsOfDirectory(const fs::path& path) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace platform
