#pragma once
#include <optional>
#include <string>

#include "tools/session/ServiceState.h"

namespace tools {

// Where service states are kept, each under its own key. Failures are ToolsExceptions of case Session.
class ServiceStateStore {
public:
    virtual ~ServiceStateStore() = default;
    virtual void save(const ServiceState* thisState) = 0;
    virtual ServiceState remove(const std::optional<std::string>& thisKey) = 0;
    virtual ServiceState load(const std::optional<std::string>& thisKey) = 0;
};

}  // namespace tools
