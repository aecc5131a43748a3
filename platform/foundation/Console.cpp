/*
 * Sends log lines from named loggers through one shared sink to standard error and to running
 * captures. A line passes from ConsoleLogger to its spdlog logger and on to ConsoleSink, which
 * offers it to the captures before it looks at the silence flag. That flag and the capture store
 * are shared by the whole process, and Console::enabled reads both to tell whether formatting is
 * worth the work.
 */
#include "platform/foundation/Console.h"

#include <atomic>
#include <cstdio>
#include <map>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

namespace platform {

namespace {

std::atomic<bool> consoleSilenced{false};
CapturedLines consoleCaptured;

class ConsoleSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        // The formatter ends the line with a line break; it is cut off so that captures hold bare
        // text and the echo below adds exactly one.
        std::string line(formatted.data(), formatted.size());
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        consoleCaptured.add(line);
        if (!consoleSilenced.load()) {
            // Standard output carries the web UI's lines; the console goes beside them.
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fputc('\n', stderr);
        }
    }
    void flush_() override { std::fflush(stderr); }
};

std::shared_ptr<ConsoleSink> sink() {
    static auto s = [] {
        auto made = std::make_shared<ConsoleSink>();
        made->set_pattern("%v");
        return made;
    }();
    // One sink for every logger: base_sink holds its mutex around sink_it_, so lines from
    // different threads do not mix.
    return s;
}

}  // namespace

ConsoleLogger::ConsoleLogger(std::shared_ptr<spdlog::logger> logger) : logger_(std::move(logger)) {}

bool ConsoleLogger::wanted() { return Console::enabled(); }

void ConsoleLogger::write(Level level, const std::string& line) {
    switch (level) {
        // The line goes in as an argument, not as the format, so braces in it are written as they
        // are.
        case Level::debug: logger_->debug("{}", line); break;
        case Level::info: logger_->info("{}", line); break;
        case Level::warn: logger_->warn("{}", line); break;
        case Level::error: logger_->error("{}", line); break;
    }
}

std::shared_ptr<ConsoleLogger> Console::logger(const std::string& name) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<ConsoleLogger>> loggers;
    std::lock_guard lock(mutex);
    auto& slot = loggers[name];
    if (!slot) {
        auto made = std::make_shared<spdlog::logger>(name, sink());
        // spdlog loggers start at info, which would drop debug lines before they reach the sink.
        made->set_level(spdlog::level::trace);
        slot = std::make_shared<ConsoleLogger>(std::move(made));
    }
    return slot;
}

void Console::write(const std::string& line) { logger("console")->info("{}", line); }

bool Console::enabled() { return !consoleSilenced.load() || consoleCaptured.active(); }

void Console::silence(bool value) { consoleSilenced.store(value); }

Console::Capture::Capture() : CapturedLines::Capture(consoleCaptured) {}

std::vector<std::string> Console::Capture::lines() const { return captured_.lines(); }

bool Console::Capture::contains(const std::string& text) const { return captured_.contains(text); }

void Console::Capture::clear() { captured_.clear(); }

void Console::Capture::onLine(std::function<void(const std::string&)> observer) { captured_.observe(std::move(observer)); }

}  // namespace platform
