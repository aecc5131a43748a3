#pragma once
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "telemetry/service/RecordingService.h"

namespace telemetry::testing {

// The recording service as the store sees it, with every value set by the test and every
// debug line kept.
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
        lines.push_back({message, functionName});
    }
    void writeInFile(const std::string& text) override { fileLines.push_back(text); }
    std::optional<double> autoStopDelay() const override { return delay; }
    std::string sdkVersion() const override { return sdk; }

    bool logged(const std::string& text) const {
        for (const auto& line : lines)
            if (line.message.find(text) != std::string::npos) return true;
        return false;
    }
};

}  // namespace telemetry::testing
