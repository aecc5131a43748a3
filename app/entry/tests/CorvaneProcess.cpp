/*
 * Starts the executable as a child with its standard streams redirected, then lets a test read its
 * lines, signal it and collect its exit status. The constructor spawns; a failure there leaves
 * pid_ at -1, which the other methods take as no process. Lines come through nextLine(), which
 * keeps unread bytes between calls and sets the descriptor to -1 at the end of the stream. Both
 * waits set pid_ back to -1 once the child is reaped, so a later kill() or the destructor cannot
 * hit a process that was given the same id.
 */
#include "app/entry/tests/CorvaneProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

extern char** environ;

namespace app::testing {

CorvaneProcess::CorvaneProcess(Options options) : options_(std::move(options)) {
    int out[2];
    int err[2] = {-1, -1};
    // Close-on-exec keeps the pipe ends themselves out of the child, which gets only the copies
    // made on its standard streams. A child holding its own reading end would never notice that
    // its reader went away.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (options_.errorToPipe && ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options_.outputFile)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options_.outputFile->c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    else
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (options_.errorToPipe) {
        // The smallest pipe: a process that writes on while nobody reads is held up within a page.
        ::fcntl(err[1], F_SETPIPE_SZ, 4096);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options_.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    }
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    // The wrapper comes first, so it is the program spawned: {"prlimit", "--fsize=4096"} gives
    // prlimit --fsize=4096, the executable, then its arguments.
    std::vector<std::string> all = options_.wrapper;
    all.emplace_back(CORVANE_EXECUTABLE);
    all.insert(all.end(), options_.arguments.begin(), options_.arguments.end());
    // These pointers lead into the strings of all, which must not change before the spawn.
    std::vector<char*> argv;
    for (auto& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // An inherited TZ is left out, so the child does not find two.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "TZ=", 3) != 0) environment.emplace_back(*entry);
    environment.emplace_back("TZ=UTC");
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent's writing end is closed by now; otherwise reading would never come to an end.
    out_ = out[0];
    if (options_.outputFile) {
        ::close(out_);
        out_ = -1;
    }
    if (options_.errorToPipe) {
        ::close(err[1]);
        err_ = err[0];
    }
}

CorvaneProcess::~CorvaneProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
}

std::optional<std::string> CorvaneProcess::nextLine(int& fd, std::string& pending) {
    // One deadline for the whole line: output that trickles in does not extend it.
    const auto deadline = std::chrono::steady_clock::now() + realBound;
    for (;;) {
        if (auto end = pending.find('\n'); end != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return line;
        }
        if (fd < 0) return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A negative timeout would make poll wait without limit.
        if (left.count() <= 0) return std::nullopt;
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
        char buffer[65536];
        const ssize_t read = ::read(fd, buffer, sizeof buffer);
        if (read <= 0) {
            ::close(fd);
            fd = -1;
            if (pending.empty()) return std::nullopt;
            // A last line without a newline still counts; the next call finds nothing pending and
            // answers none.
            return std::exchange(pending, std::string());
        }
        pending.append(buffer, static_cast<std::size_t>(read));
    }
}

// outputLine() answers none both at the end and on a timeout; only at the end is out_ -1.
int CorvaneProcess::finish(std::vector<std::string>& outputLines) {
    while (auto line = outputLine()) outputLines.push_back(std::move(*line));
    // Output still open: the wait ran out, and the process is ended rather than waited for.
    if (out_ >= 0) kill(SIGKILL);
    return waitForExit();
}

void CorvaneProcess::closeOutput() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
}

// The guard matters: kill with -1 would signal every process the user may signal.
void CorvaneProcess::kill(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
}

int CorvaneProcess::waitForExit() {
    if (pid_ <= 0) return -1;
    int status = 0;
    const pid_t ended = ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// None leaves pid_ as it is, so the caller can still kill the process or wait again.
std::optional<int> CorvaneProcess::waitForExit(std::chrono::milliseconds bound) {
    if (pid_ <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
        if (ended == pid_ || ended < 0) {
            pid_ = -1;
            return ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        ::poll(nullptr, 0, 10);
    }
}

bool CorvaneProcess::heldByOutput() const {
    if (pid_ <= 0 || out_ < 0) return false;
    int unread = 0;
    const int capacity = ::fcntl(out_, F_GETPIPE_SZ);
    // With a pipe of 65536 bytes, 32768 unread are enough.
    if (::ioctl(out_, FIONREAD, &unread) != 0 || capacity <= 0 || unread < capacity / 2) return false;
    const std::string task = "/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_);
    std::ifstream file(task + "/syscall");
    long number = -1;
    std::string first;
    // For a thread that is not blocked the file holds the word "running", so reading a number
    // fails then as well.
    if (!(file >> number >> first)) {
        // Where the system keeps a process's calls from others, a main thread asleep will do.
        std::ifstream stat(task + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The name in parentheses may itself hold spaces or parentheses, so the state letter is
        // sought after the last one: in "12 (a) b) S" it is the S.
        const auto name = text.rfind(')');
        return name != std::string::npos && name + 2 < text.size() && text[name + 2] == 'S';
    }
    // The first argument of write is the descriptor, 1 for standard output.
    if (number == SYS_write) return first == "0x1";
#ifdef SYS_poll
    // Not every architecture has this call; its arguments do not name the descriptor directly.
    if (number == SYS_poll) return true;
#endif
    return number == SYS_ppoll;
}

std::string CorvaneProcess::errorText() const {
    std::ifstream in(options_.errorFile);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace app::testing
