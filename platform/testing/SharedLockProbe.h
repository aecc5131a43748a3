#pragma once
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace platform::testing {

// Whether this process holds a lock on `length` bytes of `file` from `offset`, as another process
// sees it: a process never sees its own locks, so a child asks. The child only opens, asks and
// exits, so nothing of this process's state runs in it.
inline bool lockHeldByThisProcess(const std::filesystem::path& file, off_t offset, off_t length) {
    const pid_t self = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) ::_exit(2);
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        probe.l_start = offset;
        probe.l_len = length;
        if (::fcntl(fd, F_GETLK, &probe) != 0) ::_exit(2);
        ::_exit(probe.l_type != F_UNLCK && probe.l_pid == self ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// SQLite's shared range of a database file, held by every open connection in WAL mode: while it
// is held, no other program can take the file's exclusive lock and reset its log underneath.
inline bool sqliteSharedLockHeld(const std::filesystem::path& database) {
    return lockHeldByThisProcess(database, 0x40000002, 510);
}

}  // namespace platform::testing
