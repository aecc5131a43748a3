#include "platform/foundation/SystemLog.h"

#include <atomic>
#include <mutex>
#include <syslog.h>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/syslog_sink.h>

namespace platform {

namespace {

std::atomic<bool> systemLogSilenced{false};
CapturedLines systemLogCaptured;

// Keeps each message for captures, then hands it to syslog unless silenced.
class SystemLogSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    SystemLogSink() : syslog_(std::make_shared<spdlog::sinks::syslog_sink_mt>("corvane", LOG_PID, LOG_USER, false)) {
        syslog_->set_pattern("%v");
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (systemLogCaptured.active()) systemLogCaptured.add(std::string(msg.payload.data(), msg.payload.size()));
        if (!systemLogSilenced.load()) syslog_->log(msg);
    }
    void flush_() override {}

private:
    std::shared_ptr<spdlog::sinks::syslog_sink_mt> syslog_;
};

std::shared_ptr<SystemLogSink> sharedSink() {
    static auto made = std::make_shared<SystemLogSink>();
    return made;
}

}  // namespace

void SystemLog::write(const std::string& message) {
    spdlog::details::log_msg msg(spdlog::source_loc{}, "", spdlog::level::info, message);
    sharedSink()->log(msg);
}

std::shared_ptr<spdlog::sinks::sink> SystemLog::makeSink() { return std::make_shared<SystemLogSink>(); }

void SystemLog::silence(bool value) { systemLogSilenced.store(value); }

SystemLog::Capture::Capture() : CapturedLines::Capture(systemLogCaptured) {}

std::vector<std::string> SystemLog::Capture::messages() const { return captured_.lines(); }

void SystemLog::Capture::onLine(std::function<void(const std::string&)> observer) { captured_.observe(std::move(observer)); }

}  // namespace platform
