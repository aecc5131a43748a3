/*
 * File operations here work on descriptors relative to an opened folder wherever something is
 * written, so the folder that was checked is also the one that is changed. Writers first open the
 * parent through OpenFolder, then act on the last name alone with the *at calls. Replacing a file
 * goes through a temporary neighbour and a rename, while appending shares openForAppend() with
 * callers that keep the descriptor. Failures become texts built from errno or an error code, and a
 * process-wide switch decides whether atomic writes sync.
 */
#include "platform/foundation/FileManager.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>

#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/OpenFolder.h"
#include "platform/testing/TestEnvironment.h"

namespace platform {

namespace fs = std::filesystem;

namespace {
std::atomic<bool> fileManagerSyncs{true};
// Registered during static initialization, so a reset turns the syncs back on after a test that
// switched them off.
const bool fileManagerSyncsResetRegistered = [] {
    SingletonResets::add("platform.FileManager.syncs", [] { FileManager::setSyncsForTests(true); });
    return true;
}();

// Reads errno when called, so it has to run before close() or unlinkat() can overwrite the cause.
std::string errnoText(const std::string& what, const fs::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

// One write() may take fewer bytes than asked: of 10 bytes it may take 4, after which p moves on
// by 4 and 6 are left. An interrupted call is repeated; empty contents succeed without a write.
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
    if (withIntermediates) {
        auto folder = OpenFolder::open(path, true);
        return folder.isOpen() ? Error{} : Error{folder.error()};
    }
    const fs::path target = fs::absolute(path).lexically_normal();
    // A trailing slash leaves no file name: "/a/b/" yields the name "b" and the parent "/a", the
    // same as "/a/b".
    const fs::path name = target.has_filename() ? target.filename() : target.parent_path().filename();
    const fs::path parentPath = target.has_filename() ? target.parent_path() : target.parent_path().parent_path();
    auto parent = OpenFolder::open(parentPath, false);
    if (!parent.isOpen()) return parent.error();
    // An existing entry is accepted here because the open below decides whether it is a usable
    // folder.
    if (::mkdirat(parent.fd(), name.c_str(), 0700) != 0 && errno != EEXIST)
        return "cannot create directory " + (parentPath / name).string() + ": " + std::strerror(errno);
    // An existing one must be a folder reached without a link.
    auto made = OpenFolder::open(parentPath / name, false);
    return made.isOpen() ? Error{} : Error{made.error()};
}

// Readers of the path find either the old file or the complete new one, since the contents are
// written and synced under another name before the rename. The temporary file must be in the same
// folder, as a rename cannot cross file systems.
FileManager::Error FileManager::writeAtomically(const fs::path& path, std::string_view contents, unsigned mode) {
    const fs::path target = fs::absolute(path);
    auto folder = OpenFolder::open(target.parent_path(), false);
    if (!folder.isOpen()) return folder.error();
    const std::string name = target.filename().string();
    // A fresh name no one else can have made or linked: O_CREAT|O_EXCL, mode 0600, as mkstemp makes it.
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // One generator per thread, so concurrent writers need no lock around it.
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::string temporaryName;
    int fd = -1;
    // Only a name already taken is worth another try; other errors end the loop at once, and a
    // hundred collisions end it too.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporaryName = name + temporarySuffix;
        // The array holds 62 letters and digits plus a closing null, which the subtraction keeps
        // out of the names.
        for (int i = 0; i < 6; ++i) temporaryName += letters[random() % (sizeof letters - 1)];
        fd = ::openat(folder.fd(), temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    const fs::path temp = target.parent_path() / temporaryName;
    if (fd < 0) return errnoText("cannot create", temp);
    // The text is made first because the cleanup below can change errno.
    auto fail = [&](const std::string& what, const fs::path& where) {
        auto error = errnoText(what, where);
        ::close(fd);
        ::unlinkat(folder.fd(), temporaryName.c_str(), 0);
        return error;
    };
    // The umask does not apply to fchmod(), so the file gets exactly the requested mode before it
    // appears under its real name.
    if (::fchmod(fd, mode) != 0) return fail("cannot set the mode of", temp);
    if (!writeAll(fd, contents) || (fileManagerSyncs && ::fsync(fd) != 0)) return fail("cannot write", temp);
    // Handled apart from fail(), which would close the descriptor a second time; by then the
    // number could belong to another thread's file.
    if (::close(fd) != 0) {
        auto error = errnoText("cannot write", temp);
        ::unlinkat(folder.fd(), temporaryName.c_str(), 0);
        return error;
    }
    if (::renameat(folder.fd(), temporaryName.c_str(), folder.fd(), name.c_str()) != 0) {
        auto error = errnoText("cannot replace", target);
        ::unlinkat(folder.fd(), temporaryName.c_str(), 0);
        return error;
    }
    // The new file is already in place from here on: an error below means its durability is
    // uncertain, not that the old contents remain.
    if (!fileManagerSyncs) return std::nullopt;
    // The rename itself is only durable once the folder is.
    if (::fsync(folder.fd()) != 0) return errnoText("cannot sync", target.parent_path());
    return std::nullopt;
}

void FileManager::setSyncsForTests(bool on) {
    (void)fileManagerSyncsResetRegistered;
    fileManagerSyncs = on;
}

// The caller owns the returned descriptor and must close it. `error` is written only on failure.
int FileManager::openForAppend(const fs::path& path, unsigned mode, bool create, std::string& error) {
    const fs::path target = fs::absolute(path);
    auto folder = OpenFolder::open(target.parent_path(), false);
    if (!folder.isOpen()) {
        error = folder.error();
        return -1;
    }
    // A link planted in the file's place would carry the lines anywhere: it is not followed.
    const int fd = ::openat(folder.fd(), target.filename().c_str(),
                            O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0), mode);
    if (fd < 0 && errno == ELOOP) error = "not opened " + path.string() + ": it is a symbolic link";
    else if (fd < 0) error = errnoText("cannot open", path);
    return fd;
}

// A failed write can leave the first part of the contents in the file, since nothing is rolled
// back.
FileManager::Error FileManager::append(const fs::path& path, std::string_view contents, unsigned mode) {
    std::string failure;
    const int fd = openForAppend(path, mode, true, failure);
    if (fd < 0) return failure;
    bool ok = writeAll(fd, contents);
    auto error = ok ? Error{} : Error{errnoText("cannot append to", path)};
    ::close(fd);
    return error;
}

std::optional<std::string> FileManager::read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    // An empty file sets the output stream's fail bit, yet the result is still an empty string,
    // distinct from the nothing returned for a file that cannot be opened.
    out << in.rdbuf();
    return out.str();
}

FileManager::Error FileManager::removeItem(const fs::path& path) {
    // A link on the way would carry the removal outside.
    if (const auto folder = OpenFolder::open(fs::absolute(path).parent_path(), false); folder.metLink()) return folder.error();
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return "cannot remove " + path.string() + ": " + ec.message();
    return std::nullopt;
}

std::vector<fs::path> FileManager::contentsOfDirectory(const fs::path& path) {
    std::vector<fs::path> out;
    std::error_code ec;
    // An error ends the loop and keeps the paths found so far, so a missing folder reads as an
    // empty one.
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
    // Directory order is unspecified; sorting gives callers a repeatable result.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace platform
