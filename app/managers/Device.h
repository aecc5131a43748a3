#pragma once
#include <memory>
#include <optional>
#include <string>

#include "app/managers/DeviceModel.h"

namespace app {

// A device registered to the user, as the user information delivers it (the application's own
// record, not the tag link's paired device).
class Device {
public:
    std::optional<std::string> uid;  // a tag's MAC-address text
    std::optional<std::string> serial;
    std::optional<std::string> external_vehicle_id;
    std::optional<std::string> device_model_id;
    std::optional<std::string> firmware;
    std::optional<std::string> carrier;
    std::optional<std::string> sim;
    std::optional<std::string> sim_status;
    std::optional<std::string> sim_status_date;  // the user information never fills it
    std::optional<std::string> status;
    std::optional<std::string> crm_status;
    std::optional<std::string> aeskey;  // the tag key as hex text: a secret, never logged
    std::shared_ptr<DeviceModel> model = std::make_shared<DeviceModel>();
};

}  // namespace app
