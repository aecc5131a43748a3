#pragma once
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace app {

// A command input that cannot be opened; the text names it.
class CommandInputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The web UI's side of a run: commands as JSON lines from a file or standard input ("-"). What
// is already waiting when the run starts is read at once, so that it is handled before anything
// else happens; the rest is read by a thread of its own and handed to the main run loop line by
// line. Blank lines are skipped; a line longer than maxLineBytes is refused with one line on
// standard error and skipped, as a command the web UI cannot have meant.
class CommandInput {
public:
    static constexpr std::size_t maxLineBytes = 1u << 20;
    using Deliver = std::function<void(const std::string& line)>;

    // "-" is standard input. Throws CommandInputError when the file cannot be opened.
    explicit CommandInput(const std::string& source);
    ~CommandInput();
    CommandInput(const CommandInput&) = delete;
    CommandInput& operator=(const CommandInput&) = delete;

    // Hands every line already waiting to `deliver` now, on the calling (main) thread, then reads
    // on in the background: later lines are posted to the main run loop, each delivered there.
    void start(Deliver deliver);
    // The input has ended and every line of it has been delivered. Main thread.
    bool ended() const { return ended_; }
    std::size_t linesDelivered() const { return delivered_; }

private:
    struct Shared;
    enum class Read { data, nothingYet, end };
    // Reads one block; `ready` when poll said there is something (or the end).
    Read readBlock(bool ready);
    void takeLines(bool atEnd, const std::function<void(std::string)>& each);

    int fd_ = -1;
    bool ownsFd_ = false;
    std::string source_;
    std::string pending_;
    bool skipping_ = false;  // inside a line that was too long
    bool ended_ = false;
    std::size_t delivered_ = 0;
    std::shared_ptr<Shared> shared_;
    std::thread reader_;
};

}  // namespace app
