#include "platform/webview/JsonLineOutput.h"

#include <unistd.h>

#include <cerrno>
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

// The whole line or the errno of the write that failed.
int writeLine(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}
}  // namespace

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
            if (const int failed = writeLine(fd_, text + '\n'); failed != 0) {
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
