/*
 * Picks, creates, checks and locks the one folder tree this process keeps its files in. Installing
 * makes the root, takes the lock, adds the inner folders and only then publishes the root, so a
 * step that throws leaves the published root as it was. The path getters go through root(), which
 * installs the resolved default when nothing is installed yet. Two mutexes guard two separate
 * states: one the installed and refused paths, the other the lock descriptor and the directory it
 * belongs to.
 */
#include "platform/foundation/DataDirectory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/foundation/OpenFolder.h"

namespace platform {

namespace fs = std::filesystem;

namespace {
std::mutex dataDirectoryMutex;
std::optional<fs::path> installedDirectory;  // guarded by dataDirectoryMutex
std::atomic<uint64_t> installs{0};   // changed under mutex, read without it
std::optional<fs::path> refusedDirectory;  // guarded by dataDirectoryMutex

// An empty variable counts as unset, so resolve() moves on to its next candidate.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

// An existing folder must be a private folder of this user: another user could have planted files in it.
void checkPrivate(const fs::path& dir, const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) throw DataDirectoryError("data directory " + dir.string() + " is not a directory");
    if (st.st_uid != ::geteuid())
        throw DataDirectoryError("data directory " + dir.string() + " is not owned by this user");
    // Any permission bit for group or others refuses the folder: 0750 & 077 leaves 050, while 0700
    // leaves 0.
    if ((st.st_mode & 077) != 0)
        throw DataDirectoryError("data directory " + dir.string() + " is open to group or others (mode " +
                                 fmt::format("{:o}", st.st_mode & 0777) + "); it must be 0700");
}

// The root, made 0700 when missing; it may be reached through a link the user made.
void makePrivateRoot(const fs::path& dir) {
    // An existing folder is no failure here; the stat and checkPrivate below decide whether it may
    // be used. mkdir makes only the last part of the path, so install() creates the parents first.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw DataDirectoryError("cannot create directory " + dir.string() + ": " + std::strerror(errno));
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0)
        throw DataDirectoryError("cannot use directory " + dir.string() + ": " + std::strerror(errno));
    checkPrivate(dir, st);
}

// The folders inside, made from the root down without following a link.
void makePrivateFolder(const fs::path& root, const char* relative) {
    const auto folder = OpenFolder::below(root, relative, true);
    if (!folder.isOpen()) throw DataDirectoryError("data directory folder " + folder.error());
    struct stat st{};
    // Asks the open descriptor, not the path, so the folder that is checked is the very one that
    // was opened.
    if (::fstat(folder.fd(), &st) != 0)
        throw DataDirectoryError("cannot use directory " + folder.path().string() + ": " + std::strerror(errno));
    checkPrivate(folder.path(), st);
}

// The lock that makes this process the data directory's only user, held until the process ends
// (the kernel drops it with the process, so a killed run leaves none behind). The holder's
// process id is written into the file: flock does not tell who holds it.
std::mutex dataDirectoryLockMutex;
// -1 means that no lock is held.
int dataDirectoryLockFd = -1;  // guarded by dataDirectoryLockMutex
fs::path dataDirectoryLocked;  // guarded by dataDirectoryLockMutex

void lockDirectory(const fs::path& dir) {
    std::lock_guard lock(dataDirectoryLockMutex);
    // flock belongs to the open file, not to the process: opening the file again and locking it
    // would collide with our own lock, so a repeated install of the same directory stops here.
    if (dataDirectoryLockFd >= 0 && dataDirectoryLocked == dir) return;
    const auto root = OpenFolder::below(dir, "", false);
    if (!root.isOpen()) throw DataDirectoryError(root.error());
    // O_NOFOLLOW makes a symbolic link fail with ELOOP, which gets its own message below.
    // O_CLOEXEC keeps the descriptor, and the lock with it, out of programs this process executes.
    const int fd = ::openat(root.fd(), DataDirectory::lockFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const std::string reason = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
        throw DataDirectoryError("cannot lock data directory " + dir.string() + ": " + (dir / DataDirectory::lockFileName).string() +
                                 ": " + reason);
    }
    // The file is emptied below: a hard link planted here would empty its target elsewhere.
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        const std::string reason = !S_ISREG(st.st_mode) ? "it is not a regular file" : "it has more than one link";
        ::close(fd);
        throw DataDirectoryError("cannot lock data directory " + dir.string() + ": " + (dir / DataDirectory::lockFileName).string() +
                                 ": " + reason);
    }
    // LOCK_NB reports a held lock at once as EWOULDBLOCK instead of waiting for the other process
    // to end.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Kept now because pread and close may overwrite errno.
        const int error = errno;
        std::string holder;
        char text[32] = "";
        const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
        ::close(fd);
        if (error != EWOULDBLOCK)
            throw DataDirectoryError("cannot lock data directory " + dir.string() + ": " + std::strerror(error));
        if (got > 0) {
            const std::string pid(text, static_cast<std::size_t>(got));
            // The index of the first character that is no digit: "4711\n" gives 4 and the holder
            // "4711". 0 means the text does not start with a number, and the message then names no
            // process.
            const auto digits = pid.find_first_not_of("0123456789");
            if (digits != 0) holder = " (process " + pid.substr(0, digits) + ")";
        }
        throw DataDirectoryError("data directory " + dir.string() + " is in use by another corvane" + holder);
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // The file is changed only once the lock is held, so a refused process leaves the holder's id
    // readable. Emptying it first removes the rest of a longer id from an earlier run.
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        const int error = errno;
        ::close(fd);
        throw DataDirectoryError("data directory " + dir.string() + " cannot be written: " + std::strerror(error));
    }
    // The former directory's lock is let go only after the new one is held and written; a failure
    // above keeps the old lock in place.
    if (dataDirectoryLockFd >= 0) ::close(dataDirectoryLockFd);
    dataDirectoryLockFd = fd;
    dataDirectoryLocked = dir;
}
}  // namespace

// The first candidate that is not empty wins, and nothing is created or checked here. With only
// HOME=/home/u set, the result is /home/u/.local/share/corvane.
fs::path DataDirectory::resolve(const std::optional<std::string>& fromCommandLine) {
    if (fromCommandLine && !fromCommandLine->empty()) return *fromCommandLine;
    if (auto v = env("CORVANE_DATA_DIR")) return *v;
    if (auto v = env("XDG_DATA_HOME")) return fs::path(*v) / "corvane";
    if (auto v = env("HOME")) return fs::path(*v) / ".local" / "share" / "corvane";
    throw DataDirectoryError("no data directory: give --data-dir, or set CORVANE_DATA_DIR, XDG_DATA_HOME or HOME");
}

// Takes dataDirectoryMutex only for short looks at the shared paths and not during the file system
// work between them.
void DataDirectory::install(const fs::path& root) {
    fs::path absolute = fs::absolute(root);
    {
        std::lock_guard lock(dataDirectoryMutex);
        // Both sides are absolute and normalised, so /home/u/x/../data is recognised as
        // /home/u/data.
        if (refusedDirectory && absolute.lexically_normal() == *refusedDirectory) {
            std::fprintf(stderr, "a test reached the user's own data directory %s\n", absolute.c_str());
            std::abort();
        }
    }
    if (absolute.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(absolute.parent_path(), ec);
        if (ec) throw DataDirectoryError("cannot create directory " + absolute.parent_path().string() + ": " + ec.message());
    }
    makePrivateRoot(absolute);
    // Before anything is written in it.
    lockDirectory(absolute);
    // makePrivateFolder checks the permissions of the folder its path ends at, so Library has an
    // entry of its own besides the folders inside it.
    for (const char* sub : {"Documents", "Library", "Library/Preferences", "Library/Application Support",
                            "Library/Keychain", "Caches"})
        makePrivateFolder(absolute, sub);
    std::lock_guard lock(dataDirectoryMutex);
    installedDirectory = absolute;
    // Counts each completed install, even of the same root, so holders may reopen files once more
    // than needed but do not miss a change.
    ++installs;
}

// The lock is released before install() is called, because install() takes the same mutex and
// std::mutex cannot be locked twice by one thread.
const fs::path& DataDirectory::root() {
    {
        std::lock_guard lock(dataDirectoryMutex);
        if (installedDirectory) return *installedDirectory;
    }
    install(resolve());
    std::lock_guard lock(dataDirectoryMutex);
    return *installedDirectory;
}

std::optional<fs::path> DataDirectory::installed() {
    std::lock_guard lock(dataDirectoryMutex);
    return installedDirectory;
}

uint64_t DataDirectory::generation() { return installs.load(); }

// Closing the descriptor drops the lock. The cleared state makes the next install() lock again;
// root() alone does not, as the directory is still installed.
void DataDirectory::unlockForTests() {
    std::lock_guard lock(dataDirectoryLockMutex);
    if (dataDirectoryLockFd >= 0) ::close(dataDirectoryLockFd);
    dataDirectoryLockFd = -1;
    dataDirectoryLocked.clear();
}

// Stored in the same absolute, normalised form that install() compares against.
void DataDirectory::refuseForTests(const fs::path& root) {
    std::lock_guard lock(dataDirectoryMutex);
    refusedDirectory = fs::absolute(root).lexically_normal();
}

// Forgets the root but keeps the directory lock, so installing the same directory again passes
// lockDirectory at once. The counter rises here too, since paths taken from the old root no longer
// hold.
void DataDirectory::resetForTests() {
    std::lock_guard lock(dataDirectoryMutex);
    installedDirectory.reset();
    ++installs;
}

// Like the getters below, this may install the default directory on first use and so may throw
// DataDirectoryError.
fs::path DataDirectory::documents() { return root() / "Documents"; }
fs::path DataDirectory::library() { return root() / "Library"; }
fs::path DataDirectory::preferences() { return root() / "Library" / "Preferences"; }
fs::path DataDirectory::applicationSupport() { return root() / "Library" / "Application Support"; }
// install() makes the folder for this file, not the file itself.
fs::path DataDirectory::database() { return applicationSupport() / "default.sqlite"; }
fs::path DataDirectory::keychain() { return root() / "Library" / "Keychain" / "items.json"; }
fs::path DataDirectory::caches() { return root() / "Caches"; }

}  // namespace platform
