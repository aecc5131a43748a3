/*
 * Builds a device from a required type and uid or from an archive, and answers questions about its
 * kind and pairing period. Kind checks compare the stored type with process-wide words, so
 * changing a word affects existing devices too. One key table drives both reading and writing of
 * the text fields, while the dates are handled separately because their absence carries meaning.
 */
#include "tools/session/Device.h"

#include <cctype>
#include <functional>

#include <nlohmann/json.hpp>

#include "platform/foundation/Clock.h"
#include "platform/testing/TestEnvironment.h"
#include "tools/vocabulary/ToolsExceptions.h"

namespace tools {

std::string Device::VIRTUAL_DEVICE_TYPE = "VIRTUAL";
std::string Device::J6_DEVICE_TYPE = "J6";
std::string Device::XT2160_DEVICE_TYPE = "XT2160";

namespace {
const bool deviceResetRegistered = [] {
    // Repeats the initial words above, so a changed default has to be edited in both places.
    platform::SingletonResets::add("tools.Device.types", [] {
        Device::VIRTUAL_DEVICE_TYPE = "VIRTUAL";
        Device::J6_DEVICE_TYPE = "J6";
        Device::XT2160_DEVICE_TYPE = "XT2160";
    });
    return true;
}();

bool equalIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    // The cast to unsigned char matters because std::tolower is undefined for negative values
    // other than EOF, which a plain char can hold for non-ASCII bytes.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The order must match the pointer list in the unarchiving constructor and the value list in
// encode, since all are paired by index.
const char* const textKeys[] = {"type", "uid", "serial", "externalVehicleId", "config", "aesKey", "company_id"};
}  // namespace

Device::Device(std::optional<std::string> type, std::optional<std::string> uid) {
    (void)deviceResetRegistered;
    // The type is checked first, so its message wins when both arguments are absent.
    if (!type) throw ToolsExceptions(ToolsExceptions::Session, "type cannot be nil");
    if (!uid) throw ToolsExceptions(ToolsExceptions::Session, "uid cannot be nil");
    type_ = std::move(type);
    uid_ = std::move(uid);
}

Device::Device(const platform::KeyedUnarchiver& coder) {
    std::optional<std::string>* fields[] = {&type_, &uid_, &serial_, &externalVehicleId_, &config_, &aesKey_, &companyId_};
    for (std::size_t i = 0; i < std::size(textKeys); ++i) *fields[i] = coder.decodeString(textKeys[i]).value_or("");
    start_ = coder.decodeDate("start");
    end_ = coder.decodeDate("end");
}

double Device::thisStart() const { return start_ ? *start_ : platform::Clock::nowSeconds(); }
double Device::thisEnd() const { return end_ ? *end_ : platform::Clock::nowSeconds(); }

bool Device::isActive() const {
    // An absent bound does not limit the period, so an open-ended pairing stays active.
    double now = platform::Clock::nowSeconds();
    // Both bounds are inclusive: with now at 1000, a start of 1000 is active, while an end of 999
    // is not.
    if (start_ && *start_ > now) return false;
    if (end_ && *end_ < now) return false;
    return true;
}

bool Device::isAutonomous() const { return equalIgnoringCase(thisType(), XT2160_DEVICE_TYPE); }
bool Device::isTetheringCapable() const { return equalIgnoringCase(thisType(), J6_DEVICE_TYPE); }
bool Device::isVirtual() const { return equalIgnoringCase(thisType(), VIRTUAL_DEVICE_TYPE); }

// Hashes just the uid, in step with operator==, so equal devices get equal hashes. std::hash is
// stable only within one run, so don't store the result.
long Device::hashcode() const { return static_cast<long>(std::hash<std::string>{}(thisUid())); }

std::string Device::description() const {
    auto quoted = [](const std::string& text) {
        // The replace handler substitutes invalid UTF-8, where the default handler would throw.
        return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    return "Device(type: " + quoted(thisType()) + ", uid: " + quoted(thisUid()) + ")";
}

void Device::encode(platform::KeyedArchiver& coder) const {
    const std::string values[] = {thisType(), thisUid(), thisSerial(), thisExternalVehicleId(),
                                  thisConfig(), thisAesKey(), thisCompanyId()};
    for (std::size_t i = 0; i < std::size(textKeys); ++i) coder.encodeObject(textKeys[i], values[i]);
    // An absent date stays absent: writing "now" would end an open-ended pairing at save time.
    if (start_) coder.encodeDate("start", *start_);
    if (end_) coder.encodeDate("end", *end_);
}

}  // namespace tools
