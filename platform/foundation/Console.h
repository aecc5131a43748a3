#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "platform/foundation/CapturedLines.h"

namespace spdlog {
class logger;
}

namespace platform {

// A named console logger. Lines are formatted here and written through the console's one sink;
// nothing is formatted while the console is silenced and no capture is running.
class ConsoleLogger {
public:
    enum class Level { debug, info, warn, error };

    explicit ConsoleLogger(std::shared_ptr<spdlog::logger> logger);

    template <typename... Args>
    void debug(fmt::format_string<Args...> format, Args&&... args) {
        log(Level::debug, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void info(fmt::format_string<Args...> format, Args&&... args) {
        log(Level::info, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void warn(fmt::format_string<Args...> format, Args&&... args) {
        log(Level::warn, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void error(fmt::format_string<Args...> format, Args&&... args) {
        log(Level::error, format, std::forward<Args>(args)...);
    }

    void write(Level level, const std::string& line);

private:
    template <typename... Args>
    void log(Level level, fmt::format_string<Args...> format, Args&&... args) {
        if (!wanted()) return;
        write(level, fmt::format(format, std::forward<Args>(args)...));
    }
    static bool wanted();

    std::shared_ptr<spdlog::logger> logger_;
};

// The process console. Every library logs through a named logger that writes the line as
// given ("%v"). Tests capture the lines; benchmarks silence the console entirely.
class Console {
public:
    static std::shared_ptr<ConsoleLogger> logger(const std::string& name);

    // Writes one plain line.
    static void write(const std::string& line);

    // False when nothing would be written: callers skip building debug texts then.
    static bool enabled();
    static void silence(bool silenced);

    // Lines written while a Capture lives are kept (and still echoed unless silenced).
    class Capture : private CapturedLines::Capture {
    public:
        Capture();
        std::vector<std::string> lines() const;
        bool contains(const std::string& text) const;  // any line containing `text`
        void clear();
        // Hears each line as it is written, on the writing thread (a test takes snapshots of
        // state between steps); it must not write to the console itself.
        void onLine(std::function<void(const std::string&)> observer);
    };
};

}  // namespace platform
