#include "app/entry/CommandInput.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"

namespace app {

// What the reader thread and the blocks it posts share with the input; `owner` is only read on
// the main thread, and only while `alive`.
struct CommandInput::Shared {
    std::atomic<bool> stop{false};
    bool alive = true;
    CommandInput* owner = nullptr;
    Deliver deliver;
};

CommandInput::CommandInput(const std::string& source) : source_(source) {
    if (source == "-") {
        fd_ = STDIN_FILENO;
        return;
    }
    fd_ = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw CommandInputError(source + ": cannot be read: " + std::strerror(errno));
    ownsFd_ = true;
}

CommandInput::~CommandInput() {
    if (shared_) {
        shared_->stop = true;
        shared_->alive = false;
    }
    if (reader_.joinable()) reader_.join();
    if (ownsFd_) ::close(fd_);
}

void CommandInput::start(Deliver deliver) {
    shared_ = std::make_shared<Shared>();
    shared_->owner = this;
    shared_->deliver = std::move(deliver);
    // What is waiting now goes first, here.
    auto now = [this](std::string line) {
        ++delivered_;
        shared_->deliver(line);
    };
    for (;;) {
        const Read read = readBlock(false);
        if (read == Read::nothingYet) break;
        takeLines(read == Read::end, now);
        if (read == Read::end) {
            ended_ = true;
            return;
        }
    }
    reader_ = std::thread([this, shared = shared_] {
        auto post = [shared](std::function<void(CommandInput&)> step) {
            platform::RunLoop::main().post([shared, step = std::move(step)] {
                if (shared->alive) step(*shared->owner);
            });
        };
        auto later = [&](std::string line) {
            post([line = std::move(line)](CommandInput& input) {
                ++input.delivered_;
                input.shared_->deliver(line);
            });
        };
        for (;;) {
            if (shared->stop) return;
            pollfd ready{fd_, POLLIN, 0};
            const int polled = ::poll(&ready, 1, 100);
            if (polled < 0 && errno != EINTR) break;
            if (polled <= 0) continue;
            const Read read = readBlock(true);
            if (read == Read::nothingYet) continue;
            takeLines(read == Read::end, later);
            if (read == Read::end) break;
        }
        post([](CommandInput& input) { input.ended_ = true; });
    });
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
            platform::Console::logger("App")->warn("The command input {} cannot be read on: {}", source_, std::strerror(errno));
            return Read::end;
        }
        if (got == 0) return Read::end;
        pending_.append(block, static_cast<std::size_t>(got));
        return Read::data;
    }
}

void CommandInput::takeLines(bool atEnd, const std::function<void(std::string)>& each) {
    std::size_t from = 0;
    for (;;) {
        const std::size_t end = pending_.find('\n', from);
        if (end == std::string::npos) break;
        std::string line = pending_.substr(from, end - from);
        from = end + 1;
        if (std::exchange(skipping_, false)) continue;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        if (line.size() > maxLineBytes) {
            platform::Console::logger("App")->warn("A command line longer than {} bytes is refused", maxLineBytes);
            continue;
        }
        each(std::move(line));
    }
    pending_.erase(0, from);
    if (pending_.size() > maxLineBytes) {
        // The line goes on without end in sight: dropped up to its newline.
        if (!skipping_) platform::Console::logger("App")->warn("A command line longer than {} bytes is refused", maxLineBytes);
        skipping_ = true;
        pending_.clear();
    }
    if (atEnd && !pending_.empty()) {
        std::string line = std::move(pending_);
        pending_.clear();
        if (!std::exchange(skipping_, false) && line.find_first_not_of(" \t\r") != std::string::npos) each(std::move(line));
    }
}

}  // namespace app
