#pragma once
#include "platform/foundation/UserDefaults.h"
#include "tools/session/ServiceStateStore.h"

namespace tools {

// Service states archived into the standard user defaults, each under its own key.
class UserDefaultsServiceStateStore : public ServiceStateStore {
public:
    UserDefaultsServiceStateStore();
    void save(const ServiceState* thisState) override;
    // Loads through load(), so an override of load() applies here too; removes nothing on failure.
    ServiceState remove(const std::optional<std::string>& thisKey) override;
    ServiceState load(const std::optional<std::string>& thisKey) override;

protected:
    platform::UserDefaults& ud;
};

}  // namespace tools
