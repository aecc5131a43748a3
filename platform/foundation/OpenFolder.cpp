/*
 * Opens a folder one path component at a time, each relative to the descriptor of the one before,
 * and hands back the last descriptor. open() picks the starting point and whether links are
 * refused, below() takes the start from its caller, and both leave the work to walk(). The object
 * owns its descriptor; a failed walk closes it and returns -1 with the error set.
 */
#include "platform/foundation/OpenFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/foundation/DataDirectory.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

fs::path normalFolderPath(const fs::path& folder) {
    // Works on the text alone: ".." is folded without looking at the disk.
    fs::path normal = fs::absolute(folder).lexically_normal();
    // "a/b/" names the folder "a/b".
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) normal = normal.parent_path();
    return normal;
}

// `folder` relative to `root` when it lies at or below it.
std::optional<fs::path> belowRoot(const fs::path& folder, const fs::path& root) {
    const fs::path relative = folder.lexically_relative(normalFolderPath(root));
    // With root "/d", "/d/a/b" gives "a/b", "/d" gives "." and so an empty path, and "/e" gives
    // "../e", which is refused. Comparing the whole first component keeps a folder named "..x"
    // acceptable.
    if (relative.empty() || *relative.begin() == "..") return std::nullopt;
    return relative == "." ? fs::path() : relative;
}

}  // namespace

OpenFolder OpenFolder::open(const fs::path& folder, bool make) {
    const fs::path target = normalFolderPath(folder);
    if (const auto root = DataDirectory::installed())
        if (const auto relative = belowRoot(target, *root)) return walk(*root, *relative, true, make);
    return walk(target.root_path(), target.relative_path(), false, make);
}

OpenFolder OpenFolder::below(const fs::path& root, const fs::path& relative, bool make) {
    return walk(root, relative.lexically_normal(), true, make);
}

OpenFolder OpenFolder::walk(const fs::path& start, const fs::path& relative, bool noFollow, bool make) {
    OpenFolder folder;
    folder.path_ = start;
    // The start itself is followed: the data directory may be a link the user made.
    folder.fd_ = ::open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder.fd_ < 0) {
        folder.error_ = "cannot open directory " + start.string() + ": " + std::strerror(errno);
        return folder;
    }
    // O_NOFOLLOW guards only the last component of a path, which is why each openat() names a
    // single one.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0);
    for (const auto& part : relative) {
        if (part.empty() || part == ".") continue;
        // Extended before the attempt, so that an error names the step that failed.
        folder.path_ /= part;
        int next = ::openat(folder.fd_, part.c_str(), flags);
        if (next < 0 && errno == ENOENT && make) {
            // EEXIST means another process or thread made it in between; the second openat() then
            // decides, with the same flags, whether it is usable.
            if (::mkdirat(folder.fd_, part.c_str(), 0700) != 0 && errno != EEXIST) {
                folder.error_ = "cannot create directory " + folder.path_.string() + ": " + std::strerror(errno);
                ::close(std::exchange(folder.fd_, -1));
                return folder;
            }
            next = ::openat(folder.fd_, part.c_str(), flags);
        }
        if (next < 0) {
            // Saved first, as fstatat() may overwrite errno. A refused link can show up as ELOOP
            // or ENOTDIR, and a plain file also gives ENOTDIR, so only the entry's own type tells
            // them apart.
            const int error = errno;
            struct stat st{};
            if (noFollow && (error == ELOOP || error == ENOTDIR) &&
                ::fstatat(folder.fd_, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
                folder.metLink_ = true;
                folder.error_ = folder.path_.string() + " is a symbolic link: not followed";
            } else if (error == ENOTDIR) {
                folder.error_ = folder.path_.string() + " is not a directory";
            } else {
                folder.error_ = "cannot open directory " + folder.path_.string() + ": " + std::strerror(error);
            }
            ::close(std::exchange(folder.fd_, -1));
            return folder;
        }
        ::close(std::exchange(folder.fd_, next));
    }
    return folder;
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), error_(std::move(other.error_)), metLink_(other.metLink_) {}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
    // Without this check, assigning an object to itself would close the descriptor it keeps.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        error_ = std::move(other.error_);
        metLink_ = other.metLink_;
    }
    return *this;
}

OpenFolder::~OpenFolder() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace platform
