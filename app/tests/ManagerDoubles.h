#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/debuginfo/DebugInfoManagerInterface.h"
#include "app/managers/SettingsManager.h"
#include "app/managers/TelemetryManagerInterface.h"

namespace app::testing {

// Stands in for the trip-recording manager: records each call with the auto-start settings it
// would have handed on at that moment.
class TelemetryManagerDouble : public TelemetryManagerInterface {
public:
    struct Call {
        std::string operation;
        bool autoStart;
        std::optional<std::string> autoStartValue;
    };

    static std::shared_ptr<TelemetryManagerDouble> installed() {
        auto manager = std::make_shared<TelemetryManagerDouble>();
        TelemetryManagerInterface::install(manager);
        return manager;
    }

    void onProfileUpdated() override { record("onProfileUpdated"); }
    void onAutoStartUpdate() override { record("onAutoStartUpdate"); }

    std::vector<std::string> operations() const {
        std::vector<std::string> names;
        for (const auto& call : calls) names.push_back(call.operation);
        return names;
    }

    std::vector<Call> calls;

private:
    void record(const char* operation) {
        const auto& settings = SettingsManager::sharedInstance();
        calls.push_back(Call{operation, settings.autoStart(), settings.autoStartValue()});
    }
};

// Stands in for the debug-info coordinator: records the events it is given.
class DebugInfoManagerDouble : public DebugInfoManagerInterface {
public:
    struct Event {
        std::string name;
        bool withRecord;
        std::optional<tools::DebugInfo::Content> content;
    };

    static std::shared_ptr<DebugInfoManagerDouble> installed() {
        auto manager = std::make_shared<DebugInfoManagerDouble>();
        DebugInfoManagerInterface::install(manager);
        return manager;
    }

    std::optional<int64_t> saveAndSend(const std::string& forEvent, std::shared_ptr<tools::DebugInfo> thisDebugInfo,
                                       const std::optional<tools::DebugInfo::Content>& thisContent) override {
        events.push_back(Event{forEvent, thisDebugInfo != nullptr, thisContent});
        return std::nullopt;
    }

    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const auto& event : events) all.push_back(event.name);
        return all;
    }

    std::vector<Event> events;
};

}  // namespace app::testing
