#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace platform {

// Where results and events for the web UI leave: one JSON object per line, written whole under
// a lock, so lines from several threads never interleave. Standard output unless told otherwise;
// written to the descriptor itself, so that a failed write tells why. The first write that fails
// closes it: nothing more is written, and the closed handler hears it once, with no error when
// the reader went away (EPIPE), else with the error's text (a full device, an I/O error).
class JsonLineOutput {
public:
    JsonLineOutput();
    ~JsonLineOutput();
    JsonLineOutput(const JsonLineOutput&) = delete;
    JsonLineOutput& operator=(const JsonLineOutput&) = delete;

    static JsonLineOutput& shared();
    static void resetForTests();

    void write(const nlohmann::json& line);
    // A line whose text was made before by textOf(line).
    void write(const nlohmann::json& line, const std::string& text);
    // The text a line is written as.
    static std::string textOf(const nlohmann::json& line);
    // Standard output unless set; the descriptor stays the caller's.
    void setDescriptor(int fd);
    // Hears every line once it is written, on the writer's thread (a runner's counts); it must
    // not write lines itself.
    void setObserver(std::function<void(const nlohmann::json&)> observer);
    // Runs once, on the writer's thread, when a write fails: no error when the reader went away.
    using ClosedHandler = std::function<void(const std::optional<std::string>& error)>;
    void setClosedHandler(ClosedHandler handler);
    bool isClosed() const;
    // Any thread (a stop of the run): from now on a write waits for the output no more. What it
    // cannot write at once is dropped, the output closes as for a reader that went away, and
    // droppedAtStop() tells it afterwards.
    void stopWaiting();
    bool droppedAtStop() const;

    // Lines written while a capture runs are kept (tests); they still go to the stream unless
    // `silent`.
    void startCapture(bool silent = true);
    std::vector<nlohmann::json> capturedLines() const;

private:
    mutable std::mutex mutex_;
    int fd_ = 1;
    std::shared_ptr<const std::function<void(const nlohmann::json&)>> observer_;
    bool capturing_ = false;
    bool silent_ = false;
    bool closed_ = false;
    bool droppedAtStop_ = false;
    const int stopFd_;  // readable once a stop came
    ClosedHandler closedHandler_;
    std::vector<std::string> captured_;
};

}  // namespace platform
