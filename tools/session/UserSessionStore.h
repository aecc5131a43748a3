#pragma once
#include "tools/session/UserSession.h"

namespace tools {

// Where the user session is kept. Failures are ToolsExceptions of case Session.
class UserSessionStore {
public:
    virtual ~UserSessionStore() = default;
    virtual UserSession load() = 0;
    virtual void save(const UserSession* thisUserSessions) = 0;
    // Never fails.
    virtual void clear() = 0;
};

}  // namespace tools
