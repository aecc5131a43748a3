#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "telemetry/service/RecordingService.h"

namespace telemetry::testing {

// The recording service as the store sees it, with every value set by the test and every
// debug line kept. Lines may come from the uploader's queue: writes take the lock, and tests
// read the lists once the work that writes them has ended (or through the locked helpers).
class FakeRecordingService : public RecordingService {
public:
    struct Line {
        std::string message;
        std::string functionName;
    };

    std::string tripId = "-1";
    std::optional<std::string> userId;
    std::optional<Location> lastLocation;
    std::optional<double> delay = 180000.0;
    std::string sdk = "2.4.1(37)";
    std::vector<Line> lines;
    std::vector<std::string> fileLines;
    std::vector<std::string> uiNotifications;
    ControllerStatus status = ControllerStatus::stopped;

    // Makes a fake and installs it as the process's service.
    static std::shared_ptr<FakeRecordingService> installed() {
        auto fake = std::make_shared<FakeRecordingService>();
        RecordingService::install(fake);
        return fake;
    }

    std::string trip_id() const override { return tripId; }
    std::optional<std::string> user_id() const override { return userId; }
    std::optional<Location> location() const override { return lastLocation; }
    void print(const std::string& message, const std::string& functionName, const std::string&, int) override {
        std::lock_guard lock(mutex);
        offMain = offMain || !platform::RunLoop::isMainThread();
        lines.push_back({message, functionName});
    }
    void writeInFile(const std::string& text) override {
        std::lock_guard lock(mutex);
        offMain = offMain || !platform::RunLoop::isMainThread();
        fileLines.push_back(text);
    }
    // Whether a log sink was used from a thread other than the main one.
    bool calledOffMain() const {
        std::lock_guard lock(mutex);
        return offMain;
    }
    ControllerStatus trip_status() const override { return status; }
    void postUINotification(const std::string& text) override {
        std::lock_guard lock(mutex);
        uiNotifications.push_back(text);
    }
    std::optional<double> autoStopDelay() const override { return delay; }
    std::string sdkVersion() const override { return sdk; }

    bool logged(const std::string& text) const {
        std::lock_guard lock(mutex);
        for (const auto& line : lines)
            if (line.message.find(text) != std::string::npos) return true;
        return false;
    }
    // Debug lines that contain `text`, in order.
    std::vector<std::string> linesContaining(const std::string& text) const {
        std::lock_guard lock(mutex);
        std::vector<std::string> found;
        for (const auto& line : lines)
            if (line.message.find(text) != std::string::npos) found.push_back(line.message);
        return found;
    }
    void clearLines() {
        std::lock_guard lock(mutex);
        lines.clear();
        fileLines.clear();
        uiNotifications.clear();
    }
    std::vector<std::string> fileLinesCopy() const {
        std::lock_guard lock(mutex);
        return fileLines;
    }

    mutable std::mutex mutex;
    bool offMain = false;
};

}  // namespace telemetry::testing
