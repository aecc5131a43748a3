#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tools/debuginfo/DebugInfo.h"

namespace app {

// What the shell asks of the debug-info coordinator: a record for a named application event.
// The coordinator installs itself as the process's one when it is made; until then the events
// reach nobody.
class DebugInfoManagerInterface {
public:
    virtual ~DebugInfoManagerInterface() = default;

    // Builds the record for the event (an empty name stands for "none specified") unless one is
    // given; the id of the record, or nothing. Raises nothing.
    virtual std::optional<int64_t> saveAndSend(const std::string& forEvent, std::shared_ptr<tools::DebugInfo> thisDebugInfo,
                                               const std::optional<tools::DebugInfo::Content>& thisContent) = 0;

    // Sends the stored records not yet sent, those an earlier process left refused included.
    // Raises nothing.
    virtual void sendStoredDebugInfos() {}

    static std::shared_ptr<DebugInfoManagerInterface> shared();
    static void install(std::shared_ptr<DebugInfoManagerInterface> manager);
};

}  // namespace app
