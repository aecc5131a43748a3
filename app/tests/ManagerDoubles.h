#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/debuginfo/DebugInfoManagerInterface.h"
#include "app/managers/SettingsManager.h"
#include "app/managers/TelemetryManagerInterface.h"
#include "app/managers/TetheringManagerInterface.h"

namespace app::testing {

// Calls of several doubles in the order they happened, each as "<who>.<what>".
using CallTrace = std::shared_ptr<std::vector<std::string>>;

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
    // Reads the settings at the moment of the call, not when a test looks at the entry. A setter
    // that notified first and stored afterwards would leave the old value here, which is how a
    // test can prove the order.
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
        // True when a record came with the event. The pointer itself is not kept, so the double
        // does not prolong the record's life.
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
        if (trace) trace->push_back("debugInfo." + forEvent);
        return std::nullopt;
    }

    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const auto& event : events) all.push_back(event.name);
        return all;
    }

    std::vector<Event> events;
    // Null until a test assigns it, and until then nothing is traced. Give the same pointer to
    // several doubles to see their calls interleaved.
    CallTrace trace;
};

// Stands in for the tag-link manager: records each operation the shell calls.
class TetheringManagerDouble : public TetheringManagerInterface {
public:
    static std::shared_ptr<TetheringManagerDouble> installed() {
        auto manager = std::make_shared<TetheringManagerDouble>();
        TetheringManagerInterface::install(manager);
        return manager;
    }

    void start() override { record("start"); }
    void stop() override { record("stop"); }
    void startScan() override { record("startScan"); }
    void pingJ6() override { record("pingJ6"); }
    void onLogout() override { record("onLogout"); }

    std::vector<std::string> calls;
    CallTrace trace;

private:
    void record(const char* operation) {
        // The double's own list takes the bare name and the trace a prefixed one: start() leaves
        // "start" here and "tag.start" there.
        calls.emplace_back(operation);
        if (trace) trace->push_back(std::string("tag.") + operation);
    }
};

}  // namespace app::testing
