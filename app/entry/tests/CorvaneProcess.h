#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace app::testing {

// The application's executable run as a person or a script runs it: arguments, standard output
// on a pipe read line by line, standard error to a file or, for a test that must hold the process
// up, to a pipe of the smallest size that the test reads as it likes. The child's TZ is UTC, so the
// date texts it sends do not depend on the machine. A process still running when this goes away
// is killed.
class CorvaneProcess {
public:
    struct Options {
        std::vector<std::string> arguments;
        std::filesystem::path errorFile;  // used unless errorToPipe
        bool errorToPipe = false;
        // Standard output to this file instead of the pipe (a test that reads only the errors).
        std::optional<std::filesystem::path> outputFile = std::nullopt;
        // A program (looked up on PATH) that runs the executable, given after it with its
        // arguments: limits or a file-system view of the run, e.g. {"prlimit", "--fsize=4096"}.
        std::vector<std::string> wrapper = {};
    };
    // How long a wait that went wrong may last; it only ends the wait.
    static constexpr std::chrono::seconds realBound{120};

    explicit CorvaneProcess(Options options);
    ~CorvaneProcess();
    CorvaneProcess(const CorvaneProcess&) = delete;
    CorvaneProcess& operator=(const CorvaneProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The next whole line of standard output (or of the error pipe); none at its end.
    std::optional<std::string> outputLine() { return nextLine(out_, outPending_); }
    std::optional<std::string> errorLine() { return nextLine(err_, errPending_); }
    // Reads standard output to its end, then waits for the exit: the status, -1 when a signal ended it.
    int finish(std::vector<std::string>& outputLines);
    void kill(int signal);
    // The reader of standard output goes away: the process's next write there finds none.
    void closeOutput();
    int waitForExit();
    // The same, but the wait ends after `bound`: none while the process still runs.
    std::optional<int> waitForExit(std::chrono::milliseconds bound);
    // Standard output's pipe, not read, is at least half full, and the main thread waits
    // in the kernel to write more (a write to it, or a poll).
    bool heldByOutput() const;
    // Standard error as written to the file.
    std::string errorText() const;

private:
    std::optional<std::string> nextLine(int& fd, std::string& pending);

    Options options_;
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string outPending_;
    std::string errPending_;
};

}  // namespace app::testing
