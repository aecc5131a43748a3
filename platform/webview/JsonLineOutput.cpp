#include "platform/webview/JsonLineOutput.h"

#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/testing/TestEnvironment.h"

namespace platform {

namespace {
std::mutex jsonLineOutputMutex;
std::unique_ptr<JsonLineOutput> jsonLineOutputInstance;
const bool jsonLineOutputResetRegistered = [] {
    SingletonResets::add("platform.JsonLineOutput", [] { JsonLineOutput::resetForTests(); });
    return true;
}();

// A reader that stays and stops reading must not hold the writer past a stop: the output is
// waited on together with the stop, and written in pieces a pipe with room takes whole.
constexpr std::size_t writePiece = PIPE_BUF;
constexpr int cutByStop = -1;

// 0 once the whole line is written, the errno of the write that failed, or cutByStop when
// the output could take no more once a stop had come.
int writeLine(int fd, int stopFd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        pollfd waits[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
        const int ready = ::poll(waits, stopFd >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return errno;
        // A closed or failed output is left to the write to tell.
        if ((waits[0].revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) == 0) {
            if ((waits[1].revents & POLLIN) != 0) return cutByStop;
            continue;
        }
        const ssize_t n = ::write(fd, text.data() + done, std::min(writePiece, text.size() - done));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}
}  // namespace

JsonLineOutput::JsonLineOutput() : stopFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

JsonLineOutput::~JsonLineOutput() {
    if (stopFd_ >= 0) ::close(stopFd_);
}

void JsonLineOutput::stopWaiting() {
    // No lock: the writer may hold it, blocked on the output this is to end.
    if (stopFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(stopFd_, &one, sizeof one);
    }
}

JsonLineOutput& JsonLineOutput::shared() {
    (void)jsonLineOutputResetRegistered;
    std::lock_guard lock(jsonLineOutputMutex);
    if (!jsonLineOutputInstance) jsonLineOutputInstance = std::make_unique<JsonLineOutput>();
    return *jsonLineOutputInstance;
}

void JsonLineOutput::resetForTests() {
    std::lock_guard lock(jsonLineOutputMutex);
    jsonLineOutputInstance.reset();
}

std::string JsonLineOutput::textOf(const nlohmann::json& line) {
    // Text that is not UTF-8 is replaced rather than stopping the program.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void JsonLineOutput::write(const nlohmann::json& line) { write(line, textOf(line)); }

void JsonLineOutput::write(const nlohmann::json& line, const std::string& text) {
    std::shared_ptr<const std::function<void(const nlohmann::json&)>> observer;
    ClosedHandler closed;
    std::optional<std::string> error;
    {
        std::lock_guard lock(mutex_);
        observer = observer_;
        if (capturing_) captured_.push_back(text);
        if ((!capturing_ || !silent_) && !closed_) {
            if (const int failed = writeLine(fd_, stopFd_, text + '\n'); failed == cutByStop) {
                // Ends like a reader that went away; what is left is not written.
                closed_ = true;
                droppedAtStop_ = true;
                closed = std::move(closedHandler_);
            } else if (failed != 0) {
                closed_ = true;
                closed = std::move(closedHandler_);
                if (failed != EPIPE) error = std::strerror(failed);
            }
        }
    }
    if (closed) closed(error);
    if (observer) (*observer)(line);
}

void JsonLineOutput::setClosedHandler(ClosedHandler handler) {
    std::lock_guard lock(mutex_);
    closedHandler_ = std::move(handler);
}

bool JsonLineOutput::droppedAtStop() const {
    std::lock_guard lock(mutex_);
    return droppedAtStop_;
}

bool JsonLineOutput::isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void JsonLineOutput::setObserver(std::function<void(const nlohmann::json&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = observer ? std::make_shared<const std::function<void(const nlohmann::json&)>>(std::move(observer)) : nullptr;
}

void JsonLineOutput::setDescriptor(int fd) {
    std::lock_guard lock(mutex_);
    fd_ = fd;
}

void JsonLineOutput::startCapture(bool silent) {
    std::lock_guard lock(mutex_);
    capturing_ = true;
    silent_ = silent;
    captured_.clear();
}

std::vector<nlohmann::json> JsonLineOutput::capturedLines() const {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> lines;
    for (const auto& text : captured_) lines.push_back(nlohmann::json::parse(text));
    return lines;
}

}  // namespace platform
