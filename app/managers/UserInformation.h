#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/managers/Device.h"

namespace app {

// The user information the web UI delivers, read into what the settings store keeps. A missing
// or wrongly typed value counts as absent and a malformed device element is skipped; reading
// stores nothing and logs nothing, so it can take any input.
class UserInformation {
public:
    // Nothing when the payload is not an object.
    static std::optional<UserInformation> read(const nlohmann::json& data);

    std::optional<std::string> user;
    std::optional<std::string> userToken;
    std::optional<std::string> mode;
    std::optional<std::string> publicKey;
    std::optional<std::string> email;

    bool deviceListGiven = false;  // "devices" was a list
    std::vector<std::shared_ptr<Device>> devices;
    // The uid of every listed tag, in list order.
    std::vector<std::string> macAddresses;
    // Whether a tag was listed, and then the key of the last one (absent when it has none).
    bool tagListed = false;
    std::optional<std::string> lastTagKey;

    // Console lines about what was skipped; they name positions, never values.
    std::vector<std::string> notes;
};

}  // namespace app
