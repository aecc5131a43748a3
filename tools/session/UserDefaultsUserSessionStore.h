#pragma once
#include <optional>
#include <vector>

#include "platform/foundation/UserDefaults.h"
#include "tools/session/UserSessionStore.h"

namespace tools {

// The user session: "userId", "companyId" and "publicKey" in the standard user defaults (the
// last two are read by other subsystems), "userToken" and the archived "devices" (which hold
// key material) in the secure store.
class UserDefaultsUserSessionStore : public UserSessionStore {
public:
    UserDefaultsUserSessionStore();
    UserSession load() override;
    // The devices in their archived order; nothing (and a console line) when missing or unreadable.
    virtual std::optional<std::vector<Device>> loadDevices();
    void save(const UserSession* thisUserSessions) override;
    void clear() override;

protected:
    platform::UserDefaults& ud;

private:
    static constexpr const char* USERID_KEY = "userId";
    static constexpr const char* COMPANYID_KEY = "companyId";
    static constexpr const char* DEVICES_KEY = "devices";
    static constexpr const char* USER_TOKEN_KEY = "userToken";
    static constexpr const char* PUBLICKEY = "publicKey";
};

}  // namespace tools
