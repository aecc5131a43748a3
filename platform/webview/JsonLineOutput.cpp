#include "platform/webview/JsonLineOutput.h"

#include <iostream>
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
    std::function<void()> closed;
    {
        std::lock_guard lock(mutex_);
        observer = observer_;
        if (capturing_) captured_.push_back(text);
        if ((!capturing_ || !silent_) && !closed_) {
            std::ostream& out = stream_ ? *stream_ : std::cout;
            out << text << '\n';
            out.flush();
            if (!out) {
                closed_ = true;
                closed = std::move(closedHandler_);
            }
        }
    }
    if (closed) closed();
    if (observer) (*observer)(line);
}

void JsonLineOutput::setClosedHandler(std::function<void()> handler) {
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

void JsonLineOutput::setStream(std::ostream* stream) {
    std::lock_guard lock(mutex_);
    stream_ = stream;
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
