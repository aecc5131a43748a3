/*
 * Answers questions about the session from its device list, walked in stored order. A lookup hands
 * out a copy of the first match, so changing the result does not change the session. A search
 * without a match gives an empty optional.
 */
#include "tools/session/UserSession.h"

#include "tools/vocabulary/ToolsExceptions.h"

namespace tools {

bool UserSession::isTetheringRequired() const {
    bool required = false;
    for (const auto& device : devices_)
        if (device.isTetheringCapable()) required = true;
    return required;
}

std::optional<Device> UserSession::getPrimaryDevice() const {
    // The loop below applies the same test to the same list, so it is certain to return once this
    // holds.
    if (isTetheringRequired()) {
        for (const auto& device : devices_)
            if (device.isTetheringCapable()) return device;
    }
    if (!devices_.empty()) return devices_.front();
    return std::nullopt;
}

std::optional<Device> UserSession::getVirtualDevice() const {
    for (const auto& device : devices_)
        if (device.isVirtual() && device.isActive()) return device;
    return std::nullopt;
}

std::optional<Device> UserSession::getDevice(const std::optional<std::string>& uid) const {
    if (!uid || uid->empty()) throw ToolsExceptions(ToolsExceptions::Session, "uid cannot be nil or empty");
    for (const auto& device : devices_)
        if (device.thisUid() == *uid) return device;
    return std::nullopt;
}

bool UserSession::isValid() const { return !thisUserId().empty() && !thisCompanyId().empty() && !devices_.empty(); }

}  // namespace tools
