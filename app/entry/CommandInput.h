#pragma once
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace app {

// A command input that cannot be opened; the text names it.
class CommandInputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The web UI's side of a run: commands as JSON lines from a file or standard input ("-"). Lines
// go to the main run loop in batches of at most batchLines lines (and about batchBytes bytes), a
// batch read only once the main loop has handled the one before, so a backlog of any length holds
// little memory and a stop is heard between two commands. The first batch of what waits at the
// start is handed over by start() itself; the rest is read by a thread of its own. Blank lines are
// skipped; a line longer than maxLineBytes is refused with one line on standard error and skipped,
// as a command the web UI cannot have meant.
class CommandInput {
public:
    static constexpr std::size_t maxLineBytes = 1u << 20;
    static constexpr std::size_t batchLines = 256;
    static constexpr std::size_t batchBytes = 1u << 20;
    using Deliver = std::function<void(const std::string& line)>;

    // "-" is standard input. Throws CommandInputError when the file cannot be opened.
    explicit CommandInput(const std::string& source);
    ~CommandInput();
    CommandInput(const CommandInput&) = delete;
    CommandInput& operator=(const CommandInput&) = delete;

    // Hands the first batch of the lines already waiting to `deliver` now, on the calling (main)
    // thread, then reads on in the background: later batches are posted to the main run loop,
    // each line delivered there.
    void start(Deliver deliver);
    // Any thread: no line is delivered any more, and the reader goes.
    void stop();
    // The input has ended and every line of it has been delivered. Main thread.
    bool ended() const { return ended_; }
    // Every line that was waiting when start() was called has been delivered (or the input
    // stopped). Main thread.
    bool backlogHandled() const { return backlogHandled_; }
    std::size_t linesDelivered() const { return delivered_; }
    // Lines taken from the input so far, delivered or not yet. Any thread.
    std::size_t linesRead() const { return read_; }

private:
    struct Shared;
    struct Batch {
        std::vector<std::string> lines;
        std::size_t bytes = 0;
        bool backlogDone = false;
        bool atEnd = false;
    };
    enum class Read { data, nothingYet, end };
    // Reads one block; `ready` when poll said there is something (or the end).
    Read readBlock(bool ready);
    // Moves whole lines from what was read into `batch` while it has room.
    void takeLines(bool atEnd, Batch& batch);
    bool batchFull(const Batch& batch) const;
    bool hasWholeLine() const;
    // Fills a batch from what can be read without waiting; false when nothing came yet.
    void fillNow(Batch& batch);
    // Main thread: delivers a batch, a line at a time while not stopped.
    void handle(Batch& batch);
    void readOn();

    int fd_ = -1;
    bool ownsFd_ = false;
    std::string source_;
    std::string pending_;
    std::size_t scanned_ = 0;  // bytes of pending_ known to hold no line end
    bool skipping_ = false;    // inside a line that was too long
    bool inputEnded_ = false;  // the reader saw the end
    bool ended_ = false;
    bool backlogHandled_ = false;
    // Bytes that waited at the start, and bytes read since.
    std::size_t backlogBytes_ = 0;
    std::size_t bytesRead_ = 0;
    std::size_t delivered_ = 0;
    std::atomic<std::size_t> read_{0};
    std::shared_ptr<Shared> shared_;
    std::thread reader_;
};

}  // namespace app
