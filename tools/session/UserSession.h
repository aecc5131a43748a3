#pragma once
#include <optional>
#include <string>
#include <vector>

#include "tools/session/Device.h"

namespace tools {

// The signed-in user of this installation and the paired devices, in their order.
// The user token is a credential: never logged or put into an error reason.
class UserSession {
public:
    UserSession() = default;

    std::string thisPubicKey() const { return publicKey_.value_or(""); }
    std::string thisUserId() const { return userId_.value_or(""); }
    std::string thisCompanyId() const { return companyId_.value_or(""); }
    std::string thisUserToken() const { return userToken_.value_or(""); }
    const std::vector<Device>& thisDevices() const { return devices_; }
    bool thisUseWifiOnly() const { return useWifiOnly_.value_or(false); }

    void setThisPubicKey(std::string value) { publicKey_ = std::move(value); }
    void setThisUserId(std::string value) { userId_ = std::move(value); }
    void setThisCompanyId(std::string value) { companyId_ = std::move(value); }
    void setThisUserToken(std::string value) { userToken_ = std::move(value); }
    void setThisDevices(std::vector<Device> value) { devices_ = std::move(value); }
    void setThisUseWifiOnly(bool value) { useWifiOnly_ = value; }

    bool isTetheringRequired() const;
    // The first tethering-capable device when there is one, else the first device.
    std::optional<Device> getPrimaryDevice() const;
    // The first device that is virtual and active.
    std::optional<Device> getVirtualDevice() const;
    // Throws ToolsExceptions Session "uid cannot be nil or empty" for an absent or empty uid.
    std::optional<Device> getDevice(const std::optional<std::string>& uid) const;
    // A user id, a company id and at least one device.
    bool isValid() const;

private:
    std::optional<std::string> userId_;
    std::optional<std::string> companyId_;
    std::optional<std::string> userToken_;
    std::optional<std::string> publicKey_;
    std::optional<bool> useWifiOnly_;
    std::vector<Device> devices_;
};

}  // namespace tools
