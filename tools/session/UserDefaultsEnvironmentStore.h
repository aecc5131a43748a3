#pragma once
#include "platform/foundation/UserDefaults.h"
#include "tools/session/EnvironmentStore.h"

namespace tools {

// The environment in the standard user defaults ("baseUrl") and the secure store ("appToken").
class UserDefaultsEnvironmentStore : public EnvironmentStore {
public:
    UserDefaultsEnvironmentStore();
    Environment load() override;
    void save(const Environment* thisEnvironment) override;
    virtual void clear();

protected:
    platform::UserDefaults& ud;

private:
    static constexpr const char* BASE_URL_KEY = "baseUrl";
    static constexpr const char* APP_TOKEN_KEY = "appToken";
};

}  // namespace tools
