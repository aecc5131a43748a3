/*
 * Turns a byte stream into command lines and delivers them on the main thread. start() measures
 * what is waiting, fills and handles one batch itself, and only then starts the reader thread,
 * which from there on is the one that touches the pending bytes. The reader collects a batch,
 * posts it to the main run loop and sleeps until it has been handled, so at most one batch is in
 * flight. Posted blocks reach the input through the shared state, which outlives it, and must find
 * it marked alive first.
 */
#include "app/entry/CommandInput.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"

namespace app {

namespace {
// Real-time bound of one wait for input; it only lets the reader notice a stop.
constexpr int pollMillis = 100;

void refuseLongLine() {
    platform::Console::logger("App")->warn("A command line longer than {} bytes is refused", CommandInput::maxLineBytes);
}
}  // namespace

// What the reader thread, the blocks it posts and stop() share with the input; `owner` is only
// read on the main thread, and only while `alive`.
struct CommandInput::Shared {
    std::atomic<bool> stop{false};
    bool alive = true;
    CommandInput* owner = nullptr;
    Deliver deliver;
    // A batch posted and not yet handled on the main loop.
    std::mutex mutex;
    std::condition_variable handled;
    bool outstanding = false;
};

CommandInput::CommandInput(const std::string& source) : source_(source), shared_(std::make_shared<Shared>()) {
    shared_->owner = this;
    if (source == "-") {
        fd_ = STDIN_FILENO;
        return;
    }
    fd_ = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw CommandInputError(source + ": cannot be read: " + std::strerror(errno));
    ownsFd_ = true;
}

CommandInput::~CommandInput() {
    // The order matters: the stop wakes the reader, clearing alive turns blocks still queued on
    // the run loop into no-ops, and the join comes before the close so that the reader never polls
    // a closed descriptor. Since alive is a plain bool read by those blocks, destruction belongs
    // on the main thread.
    stop();
    shared_->alive = false;
    if (reader_.joinable()) reader_.join();
    if (ownsFd_) ::close(fd_);
}

void CommandInput::stop() {
    {
        // Set under the mutex so that the reader cannot test its wait condition, miss the change
        // and then sleep through the notification.
        std::lock_guard lock(shared_->mutex);
        shared_->stop = true;
    }
    shared_->handled.notify_all();
}

void CommandInput::start(Deliver deliver) {
    shared_->deliver = std::move(deliver);
    // What waits now: a file's bytes up to its end, what a pipe or terminal holds.
    struct stat status {};
    if (::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode)) {
        // Standard input may be a file already read in part: with 1000 bytes and an offset of 200,
        // the backlog is 800.
        const off_t at = ::lseek(fd_, 0, SEEK_CUR);
        backlogBytes_ = status.st_size > at && at >= 0 ? static_cast<std::size_t>(status.st_size - at) : 0;
    } else {
        int waiting = 0;
        if (::ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0) backlogBytes_ = static_cast<std::size_t>(waiting);
    }
    Batch first;
    fillNow(first);
    handle(first);
    // No thread is needed when the first batch already reached the end or a delivered command
    // stopped the input.
    if (ended_ || shared_->stop) return;
    reader_ = std::thread([this] { readOn(); });
}

bool CommandInput::batchFull(const Batch& batch) const {
    // Tested before a line is added, so the last line may overshoot: a batch holding one byte less
    // than batchBytes still takes a line of maxLineBytes.
    return batch.lines.size() >= batchLines || batch.bytes >= batchBytes;
}

bool CommandInput::hasWholeLine() const { return pending_.find('\n') != std::string::npos; }

void CommandInput::fillNow(Batch& batch) {
    for (;;) {
        takeLines(inputEnded_, batch);
        if (batchFull(batch) || inputEnded_) break;
        const Read read = readBlock(false);
        if (read == Read::nothingYet) break;
        if (read == Read::end) inputEnded_ = true;
    }
    batch.atEnd = inputEnded_ && pending_.empty();
    // Reading all the backlog's bytes is not enough. With 300 short lines waiting, one read may
    // fetch them all, but the first batch takes 256 and the other 44 are still pending, so the
    // flag stays false.
    batch.backlogDone = batch.atEnd || (bytesRead_ >= backlogBytes_ && !hasWholeLine());
}

void CommandInput::readOn() {
    auto shared = shared_;
    while (!shared->stop) {
        Batch batch;
        while (!shared->stop) {
            takeLines(inputEnded_, batch);
            if (batchFull(batch) || inputEnded_) break;
            // Lines in hand are not held back for more that has not come yet.
            const bool wait = batch.lines.empty();
            pollfd ready{fd_, POLLIN, 0};
            const int polled = ::poll(&ready, 1, wait ? pollMillis : 0);
            if (polled < 0 && errno != EINTR) {
                // A failed poll counts as the end; going round again lets takeLines() hand over a
                // last line that has no newline.
                inputEnded_ = true;
                continue;
            }
            if (polled <= 0) {
                // Nothing came within the wait, or a signal broke it: loop to look at the stop
                // flag again.
                if (wait) continue;
                break;
            }
            if (readBlock(true) == Read::end) inputEnded_ = true;
        }
        if (shared->stop) return;
        batch.atEnd = inputEnded_ && pending_.empty();
        batch.backlogDone = batch.atEnd || (bytesRead_ >= backlogBytes_ && !hasWholeLine());
        const bool atEnd = batch.atEnd;
        {
            std::lock_guard lock(shared->mutex);
            // Set before posting: otherwise the block could run first and clear it, and the reader
            // would then wait for a batch already handled.
            shared->outstanding = true;
        }
        platform::RunLoop::main().post([shared, batch = std::move(batch)]() mutable {
            if (shared->alive) shared->owner->handle(batch);
            {
                std::lock_guard lock(shared->mutex);
                shared->outstanding = false;
            }
            shared->handled.notify_all();
        });
        if (atEnd) return;
        // The next batch is read once the main loop has handled this one.
        std::unique_lock lock(shared->mutex);
        // A stop also ends the wait, as the main loop may never run the posted block.
        shared->handled.wait(lock, [&] { return !shared->outstanding || shared->stop; });
    }
}

void CommandInput::handle(Batch& batch) {
    for (const auto& line : batch.lines) {
        // A stop is heard between two commands.
        if (shared_->stop) return;
        ++delivered_;
        shared_->deliver(line);
    }
    if (batch.backlogDone) backlogHandled_ = true;
    // Set only after the loop above has delivered every line; a stop returns earlier and leaves
    // both flags as they were.
    if (batch.atEnd) ended_ = true;
}

CommandInput::Read CommandInput::readBlock(bool ready) {
    for (;;) {
        if (!ready) {
            pollfd waiting{fd_, POLLIN, 0};
            const int polled = ::poll(&waiting, 1, 0);
            if (polled == 0) return Read::nothingYet;
            if (polled < 0) {
                if (errno == EINTR) continue;
                return Read::end;
            }
        }
        char block[65536];
        const ssize_t got = ::read(fd_, block, sizeof block);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) return Read::nothingYet;
            // A read error is reported and then treated as the end of the input, so lines already
            // read are still delivered.
            platform::Console::logger("App")->warn("The command input {} cannot be read on: {}", source_, std::strerror(errno));
            return Read::end;
        }
        if (got == 0) return Read::end;
        pending_.append(block, static_cast<std::size_t>(got));
        bytesRead_ += static_cast<std::size_t>(got);
        return Read::data;
    }
}

void CommandInput::takeLines(bool atEnd, Batch& batch) {
    auto add = [&](std::string line) {
        ++read_;
        batch.bytes += line.size();
        batch.lines.push_back(std::move(line));
    };
    std::size_t from = 0;
    while (!batchFull(batch)) {
        const std::size_t end = pending_.find('\n', from);
        if (end == std::string::npos) break;
        std::string line = pending_.substr(from, end - from);
        from = end + 1;
        // This newline closes a line whose beginning was already dropped, so the remainder goes
        // too and normal reading resumes.
        if (std::exchange(skipping_, false)) continue;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        if (line.size() > maxLineBytes) {
            refuseLongLine();
            continue;
        }
        add(std::move(line));
    }
    // Consumed lines are erased in one go after the loop, which avoids shifting the buffer for
    // each line.
    pending_.erase(0, from);
    if (hasWholeLine()) return;  // the batch is full: the rest waits for the next one
    if (pending_.size() > maxLineBytes) {
        // The line goes on without end in sight: dropped up to its newline.
        if (!skipping_) refuseLongLine();
        skipping_ = true;
        pending_.clear();
    }
    // A last line without a newline counts as a line. If the batch is full it stays pending, which
    // keeps atEnd false until a later batch takes it.
    if (atEnd && !pending_.empty() && !batchFull(batch)) {
        std::string line = std::move(pending_);
        pending_.clear();
        if (!std::exchange(skipping_, false) && line.find_first_not_of(" \t\r") != std::string::npos) add(std::move(line));
    }
}

}  // namespace app
