/*
 * Holds hardware, version, battery and background refresh values in one process-wide object, and
 * makes the vendor identifier that is kept on disk. The first call of shared() builds the object,
 * whose constructor takes machine and release from uname; setters then overwrite the fields in
 * memory under mutex_. The identifier file has a separate lock, so disk access never blocks the
 * field accessors. Battery getters mask the stored values while monitoring is off.
 */
#include "platform/device/DeviceState.h"

#include <sys/random.h>
#include <sys/utsname.h>

#include <array>
#include <atomic>
#include <cctype>
#include <memory>

#include "platform/foundation/Console.h"
#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"

namespace platform {

namespace {
std::mutex deviceStateMutex;
std::unique_ptr<DeviceState> deviceStateInstance;  // guarded by deviceStateMutex
// The same instance once made, read without the lock: every raw row and heartbeat asks for it.
std::atomic<DeviceState*> deviceStateShared{nullptr};
std::mutex identifierMutex;              // one maker of the identifier file at a time

// Accepts just the form randomUuid() writes: 36 characters, hyphens at indexes 8, 13, 18 and 23,
// upper-case hex digits elsewhere. Lower-case text fails, so identifierForVendor() replaces such a
// file. The version and variant digits are not examined.
bool isUuidText(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(c)) || std::islower(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> randomUuid() {
    std::array<unsigned char, 16> bytes{};
    if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return std::nullopt;
    // The high four bits become 4 and the low four stay random: 0xAB turns into 0x4B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    // The top two bits become 10, so 0xFF turns into 0xBF and this digit is 8, 9, A or B.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // variant 1
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits, which puts them at
        // the indexes isUuidText() checks.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}
}  // namespace

DeviceState::DeviceState() {
    utsname info{};
    // When uname fails, both texts stay empty until a setter fills them.
    if (uname(&info) == 0) {
        machine_ = info.machine;
        systemVersion_ = info.release;
    }
}

DeviceState& DeviceState::shared() {
    if (auto* made = deviceStateShared.load(std::memory_order_acquire)) return *made;
    std::lock_guard lock(deviceStateMutex);
    // Another thread may have built it between the load above and taking the lock.
    if (!deviceStateInstance) {
        deviceStateInstance.reset(new DeviceState());
        deviceStateShared.store(deviceStateInstance.get(), std::memory_order_release);
    }
    return *deviceStateInstance;
}

// Destroys the previous object along with its settings, so a reference from an earlier shared()
// must not be used afterwards. The identifier file is left as it is.
void DeviceState::resetForTests() {
    std::lock_guard lock(deviceStateMutex);
    deviceStateInstance.reset(new DeviceState());
    deviceStateShared.store(deviceStateInstance.get(), std::memory_order_release);
}

std::optional<std::string> DeviceState::identifierForVendor() const {
    // Held from the read to the write, so two threads asking first get the same identifier instead
    // of each writing one.
    std::lock_guard lock(identifierMutex);
    const auto path = DataDirectory::library() / "identifierForVendor";
    if (auto kept = FileManager::read(path)) {
        while (!kept->empty() && (kept->back() == '\n' || kept->back() == '\r')) kept->pop_back();
        // Line endings are gone by now, so the newline written below does not fail the
        // 36-character test.
        if (isUuidText(*kept)) return kept;
        Console::logger("platform")->error("device: {} holds no identifier; a new one is made", path.string());
    }
    auto made = randomUuid();
    if (!made) return std::nullopt;
    // Only an identifier that was kept is given out: it has to be the same at the next launch.
    if (auto error = FileManager::writeAtomically(path, *made + "\n", 0600)) {
        Console::logger("platform")->error("device: cannot keep the identifier: {}", *error);
        return std::nullopt;
    }
    return made;
}

std::string DeviceState::machineIdentifier() const {
    std::lock_guard lock(mutex_);
    return machine_;
}
void DeviceState::setMachineIdentifier(std::string value) {
    std::lock_guard lock(mutex_);
    machine_ = std::move(value);
}
std::string DeviceState::systemVersion() const {
    std::lock_guard lock(mutex_);
    return systemVersion_;
}
void DeviceState::setSystemVersion(std::string value) {
    std::lock_guard lock(mutex_);
    systemVersion_ = std::move(value);
}
std::string DeviceState::systemName() const { return "Linux"; }

bool DeviceState::isBatteryMonitoringEnabled() const {
    std::lock_guard lock(mutex_);
    return monitoring_;
}
void DeviceState::setBatteryMonitoringEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    monitoring_ = enabled;
}
float DeviceState::batteryLevel() const {
    std::lock_guard lock(mutex_);
    return monitoring_ ? level_ : -1.0f;
}
void DeviceState::setBatteryLevel(float level) {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        // Setting the same level again, or a level while monitoring is off, posts nothing; the
        // value is still stored and shows once monitoring is turned on.
        changed = monitoring_ && level_ != level;
        level_ = level;
    }
    // Outside the lock: observers read the level back.
    if (changed) NotificationCenter::defaultCenter().post(batteryLevelDidChangeNotification);
}
DeviceState::BatteryState DeviceState::batteryState() const {
    std::lock_guard lock(mutex_);
    return monitoring_ ? state_ : BatteryState::unknown;
}
// Unlike the level, a state change posts no notification.
void DeviceState::setBatteryState(BatteryState state) {
    std::lock_guard lock(mutex_);
    state_ = state;
}
DeviceState::BackgroundRefreshStatus DeviceState::backgroundRefreshStatus() const {
    std::lock_guard lock(mutex_);
    return refresh_;
}
void DeviceState::setBackgroundRefreshStatus(BackgroundRefreshStatus status) {
    std::lock_guard lock(mutex_);
    refresh_ = status;
}
bool DeviceState::isLowPowerModeEnabled() const {
    std::lock_guard lock(mutex_);
    return lowPower_;
}
void DeviceState::setLowPowerModeEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    lowPower_ = enabled;
}

}  // namespace platform
