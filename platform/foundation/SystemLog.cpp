#include "platform/foundation/SystemLog.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>

#include <spdlog/sinks/base_sink.h>

namespace platform {

namespace {

std::atomic<bool> systemLogSilenced{false};
CapturedLines systemLogCaptured;

// The system log's socket, written as syslog(3) writes it ("<14>Mmm dd hh:mm:ss corvane[pid]: text",
// facility user, level info), with the line's head made once a second instead of at every line:
// the recorder writes here for every fix.
class SyslogSocket {
public:
    void write(std::string_view message) {
        std::lock_guard lock(mutex_);
        const std::time_t now = std::time(nullptr);
        if (now != headSecond_) {
            std::tm local{};
            char stamp[32] = "";
            if (localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%h %e %T", &local);
            head_ = "<" + std::to_string(LOG_USER | LOG_INFO) + ">" + stamp + " corvane[" + std::to_string(getpid()) + "]: ";
            headSecond_ = now;
        }
        line_.assign(head_).append(message);
        // A socket the log daemon restarted refuses the first send: connect again once.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (fd_ < 0 && !connect()) return;
            if (::send(fd_, line_.data(), line_.size(), MSG_NOSIGNAL) >= 0) return;
            ::close(fd_);
            fd_ = -1;
        }
    }

    void setPath(std::string path) {
        std::lock_guard lock(mutex_);
        path_ = std::move(path);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    // No log daemon (a container, a build machine): the lines go nowhere, as syslog(3) does then.
    bool connect() {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path_.size() >= sizeof address.sun_path) return false;
        std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return false;
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
        ::close(fd_);
        fd_ = -1;
        return false;
    }

    std::mutex mutex_;
    std::string path_ = "/dev/log";
    int fd_ = -1;
    std::time_t headSecond_ = -1;
    std::string head_;
    std::string line_;
};

SyslogSocket& syslogSocket() {
    static auto* socket = new SyslogSocket();  // process lifetime: any thread may log at exit
    return *socket;
}

void deliver(std::string_view message) {
    if (systemLogCaptured.active()) systemLogCaptured.add(std::string(message));
    if (!systemLogSilenced.load()) syslogSocket().write(message);
}

// The same destination for loggers of the logging library.
class SystemLogSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        deliver(std::string_view(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}
};

}  // namespace

void SystemLog::write(const std::string& message) { deliver(message); }

void SystemLog::setSocketPath(const std::string& path) { syslogSocket().setPath(path); }

std::shared_ptr<spdlog::sinks::sink> SystemLog::makeSink() { return std::make_shared<SystemLogSink>(); }

void SystemLog::silence(bool value) { systemLogSilenced.store(value); }

SystemLog::Capture::Capture() : CapturedLines::Capture(systemLogCaptured) {}

std::vector<std::string> SystemLog::Capture::messages() const { return captured_.lines(); }

void SystemLog::Capture::onLine(std::function<void(const std::string&)> observer) { captured_.observe(std::move(observer)); }

}  // namespace platform
