#pragma once
#include <memory>

#include "tools/session/EnvironmentStore.h"
#include "tools/session/ServiceStateStore.h"
#include "tools/session/UserSessionStore.h"

namespace tools {

// Hands out one shared store of each kind, made on its first request and kept for the process.
class SessionStoreProvider {
public:
    static UserSessionStore& getUserStore();
    static EnvironmentStore& getEnvironmentStore();
    static ServiceStateStore& getServiceStateStore();
    static void resetForTests();
};

}  // namespace tools
