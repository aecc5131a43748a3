#pragma once
#include "tools/session/Environment.h"

namespace tools {

// Where the back-end environment is kept. Failures are ToolsExceptions of case Session.
class EnvironmentStore {
public:
    virtual ~EnvironmentStore() = default;
    virtual Environment load() = 0;
    virtual void save(const Environment* thisEnvironment) = 0;
};

}  // namespace tools
