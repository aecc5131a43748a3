#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/logger.h>

namespace platform {

// The process console. Every library logs through a named logger that writes the line as
// given ("%v"). Tests capture the lines; benchmarks silence the console entirely.
class Console {
public:
    static std::shared_ptr<spdlog::logger> logger(const std::string& name);

    // Writes one plain line.
    static void write(const std::string& line);

    // False when nothing would be written: callers skip building debug texts then.
    static bool enabled();
    static void silence(bool silenced);

    // Lines written while a Capture lives are kept (and still echoed unless silenced).
    class Capture {
    public:
        Capture();
        ~Capture();
        Capture(const Capture&) = delete;
        Capture& operator=(const Capture&) = delete;
        std::vector<std::string> lines() const;
        bool contains(const std::string& text) const;  // any line containing `text`
        void clear();
    };
};

}  // namespace platform
