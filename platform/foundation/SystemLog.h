#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/CapturedLines.h"

namespace spdlog::sinks {
class sink;
}

namespace platform {

// The operating system's log (syslog on Linux, identity "corvane"). Each message is written as
// given, never as a format. Tests capture the messages and may keep them away from syslog.
class SystemLog {
public:
    static void write(const std::string& message);
    // The sink behind write(), for loggers that want a system-log destination of their own.
    static std::shared_ptr<spdlog::sinks::sink> makeSink();
    // While silenced nothing reaches syslog; captures still see every message.
    static void silence(bool silenced);
    // The log daemon's socket ("/dev/log"); tests listen on one of their own.
    static void setSocketPath(const std::string& path);

    // Messages written while a Capture lives are kept.
    class Capture : private CapturedLines::Capture {
    public:
        Capture();
        std::vector<std::string> messages() const;
        // Hears each message as it is written, on the writing thread; it must not write to the
        // system log itself.
        void onLine(std::function<void(const std::string&)> observer);
    };
};

}  // namespace platform
