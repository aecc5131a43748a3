// The back end's executable as a run script starts it: flags, the port line, the request lines,
// the summary file and the key file.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/testing/TestEnvironment.h"
#include "tools/entities/RSA.h"
#include "tools/transmission/HttpClient.h"

// Runs the back end's executable as a child process and checks it from outside. BackendProcess
// spawns it with standard output on a pipe and standard error in a file; line() hands out the
// output line by line, and stop() or waitForExit() collects the exit status. The first test has to
// read the port line before it can send a request, and has to end the child before it reads the
// summary file. The second test looks at the exit status and the error text of wrong command
// lines. `environ` is handed on so that the child gets this process's environment.
extern char** environ;

namespace sim {
namespace {

// The executable run with its standard output on a pipe; killed if a test leaves it running.
class BackendProcess {
public:
    // Standard error goes to `errorFile`.
    BackendProcess(const std::vector<std::string>& arguments, std::filesystem::path errorFile) : errorFile_(std::move(errorFile)) {
        int out[2];
        // Without a pipe nothing is spawned: `pid_` and `out_` keep their -1, which the destructor
        // takes as nothing to end or close.
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child carries these out in the order added: standard output becomes the pipe's write
        // end, standard error a freshly emptied file, and the read end, which is the parent's, is
        // closed.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> all = {CORVANE_BACKEND_EXECUTABLE};
        all.insert(all.end(), arguments.begin(), arguments.end());
        // The argument list must end with a null pointer. Its entries point into the strings of
        // `all`, so `all` must not change or go away before posix_spawn() returns.
        std::vector<char*> argv;
        for (auto& argument : all) argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The parent keeps the read end alone. Were its copy of the write end still open, read()
        // in line() would never report the end of the output after the child ended.
        out_ = out[0];
    }
    // A child that was already waited for has `pid_` at -1 and is left alone. SIGKILL cannot be
    // caught, so the wait that follows it ends.
    ~BackendProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }

    // The next whole line of standard output; empty when the output ended or the real-time bound
    // (which only ends a wait gone wrong) passed.
    std::string line() {
        // One deadline covers the whole call, so output that trickles in without a line end cannot
        // extend the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            // Kept text is searched before the pipe is read, since one read may bring several
            // lines: from "a 201\nb 4" this call returns "a 201" and the next one starts with "b
            // 4".
            if (auto end = pending_.find('\n'); end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            pollfd ready{out_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return {};
            char buffer[4096];
            const ssize_t read = ::read(out_, buffer, sizeof buffer);
            // At the end of the output a last piece without a line end stays in `pending_` and is
            // not returned.
            if (read <= 0) return {};
            pending_.append(buffer, static_cast<std::size_t>(read));
        }
    }

    // Sends `signal` and answers the exit status; -1 when it did not exit normally.
    int stop(int signal) {
        ::kill(pid_, signal);
        return waitForExit();
    }
    int waitForExit() {
        int status = 0;
        const pid_t ended = ::waitpid(pid_, &status, 0);
        // Once waited for, the process id may be given to another process, so it is forgotten
        // before the destructor could send it a signal.
        pid_ = -1;
        return ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string errorText() const {
        std::ifstream in(errorFile_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::filesystem::path errorFile_;
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
};

std::string backendFileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class BackendProcessTest : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    std::filesystem::path folder = env.dataDirectory();

    void SetUp() override { tools::HttpClient::setDefaultTimeouts(10.0, 60.0); }
};

TEST_F(BackendProcessTest, RunsOnAFreePortSaysWhatItReceivedAndEndsOnTermination) {
    const auto keyFile = folder / "backend.pem";
    const auto summaryFile = folder / "summary.json";
    BackendProcess process({"--public-key", keyFile.string(), "--summary", summaryFile.string(), "--app-token", "app-token-9",
                            "--fault", "error", "--fault-endpoint", "debugInfo", "--fault-requests", "1"},
                           folder / "backend.err");
    const std::string portLine = process.line();
    // An empty line means that no port came, so the child's standard error is shown as the likely
    // reason.
    ASSERT_FALSE(portLine.empty()) << process.errorText();
    const int port = std::stoi(portLine);
    ASSERT_GT(port, 0);
    ASSERT_TRUE(tools::RSA::publicKeyBytes(backendFileText(keyFile))) << "the key file holds an RSA public key";

    auto post = [&](const std::string& path, const std::string& body) {
        auto request = tools::HttpRequest::make("POST", "http://127.0.0.1:" + std::to_string(port) + path);
        request.body = body;
        return tools::HttpClient::perform(request).statusCode;
    };
    const std::string debugInfo =
        R"({"event":"e","uid":"u","companyId":"c","type":1,"name":"n","phoneManufacturer":"m","gpsLevel":"g",)"
        R"("os":"o","appVersion":"a","userId":"user-1","batteryLevel":"0.5","phoneModel":"p","content":{}})";
    // The fault is set for one request: the first body meets it, the same body then gets through,
    // and "{}" fails on its first missing member.
    EXPECT_EQ(post("/1.0/debug", debugInfo), 500);
    EXPECT_EQ(post("/1.0/debug", debugInfo), 201);
    EXPECT_EQ(post("/1.0/debug", "{}"), 400);
    EXPECT_EQ(process.line(), "debugInfo 500 fault: error 500 on debugInfo for 1 request");
    EXPECT_EQ(process.line(), "debugInfo 201 debug info 1: e");
    EXPECT_EQ(process.line(), "debugInfo 400 refused: no \"event\" member");

    // stop() waits for the exit, so the summary is read after the process has finished.
    EXPECT_EQ(process.stop(SIGTERM), 0);
    const auto summary = nlohmann::json::parse(backendFileText(summaryFile), nullptr, false);
    ASSERT_TRUE(summary.is_object());
    EXPECT_EQ(summary["port"], port);
    // The three requests split into one accepted, one refused and one faulted; a faulted request
    // does not count as refused.
    EXPECT_EQ(summary["counts"]["debugInfo"],
              (nlohmann::json{{"received", 3}, {"accepted", 1}, {"refused", 1}, {"faulted", 1}, {"duplicates", 0}}));
    EXPECT_EQ(summary["debugInfos"].size(), 1u);
    EXPECT_EQ(summary["refusals"], (nlohmann::json{"debugInfo 400 refused: no \"event\" member"}));
    EXPECT_EQ(backendFileText(summaryFile).find("app-token-9"), std::string::npos) << "no token in the summary";
}

TEST_F(BackendProcessTest, AUsageErrorExitsTwoAndSaysWhy) {
    // The last two give a request count without a fault, and a flag without its value.
    const std::vector<std::string> cases[] = {
        {"--no-such-flag"},
        {"--fault", "refuse"},
        {"--fault", "burn"},
        {"--fault-requests", "2"},
        {"--fault-status"},
    };
    for (const auto& arguments : cases) {
        BackendProcess process(arguments, folder / "usage.err");
        EXPECT_EQ(process.waitForExit(), 2) << arguments[0];
        // rfind() with position 0 can match at the very start alone, so a result of 0 means the
        // text begins with this prefix.
        EXPECT_EQ(process.errorText().rfind("corvane-backend: ", 0), 0u) << process.errorText();
    }
}

}  // namespace
}  // namespace sim
