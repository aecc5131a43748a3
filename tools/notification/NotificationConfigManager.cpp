/*
 * Decides whether a registered notification may be sent now. triggerNotification looks the type up
 * in the map, then checks the hour window, the debounce and the enabled flag before it pushes and
 * stores the time in the user defaults. That stored time is what the next debounce check reads, so
 * the two must use the same key. trigger takes none of these steps and passes a given description
 * straight on with its delay.
 */
#include "tools/notification/NotificationConfigManager.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/UserDefaults.h"
#include "tools/extensions/NumberText.h"
#include "tools/vocabulary/DebugInfoTypes.h"
#include "tools/vocabulary/NotificationIdentifiers.h"
#include "tools/vocabulary/ToolsExceptions.h"
#include <nlohmann/json.hpp>

namespace tools {

namespace {
ToolsExceptions notificationConfigManagerFailure(const char* reason) { return ToolsExceptions(ToolsExceptions::NotificationConfig, reason); }
void notificationConfigManagerConsole(const std::string& line) { platform::Console::logger("Tools")->info("{}", line); }
}  // namespace

void NotificationConfigManager::setNotificationPeriod(std::optional<int64_t> withMinHour, std::optional<int64_t> max) {
    // Both arguments are checked before either field changes, so a failed call leaves the old
    // window whole. The values themselves are not range-checked: a minimum of 22 with a maximum of
    // 6 admits no hour at all.
    if (!withMinHour) throw notificationConfigManagerFailure("minHour cannot be nil.");
    if (!max) throw notificationConfigManagerFailure("maxHour cannot be nil.");
    minHour = *withMinHour;
    maxHour = *max;
}

void NotificationConfigManager::add(std::shared_ptr<NotificationConfig> thisNotificationConfig) {
    if (!thisNotificationConfig) throw notificationConfigManagerFailure("notificationConfig cannot be nil.");
    // A second description of the same type replaces the first. std::move is only a cast here; the
    // pointer is emptied inside the assignment, after the key has been read from it.
    notificationConfigurations[std::to_string(thisNotificationConfig->thisType())] = std::move(thisNotificationConfig);
}

bool NotificationConfigManager::exists(std::optional<int64_t> thisType) {
    if (!thisType) throw notificationConfigManagerFailure("type cannot be nil.");
    return notificationConfigurations.contains(std::to_string(*thisType));
}

bool NotificationConfigManager::triggerNotification(std::optional<int64_t> ofType) {
    if (!ofType) throw notificationConfigManagerFailure("type cannot be nil and must be part of DebugInfoTypes.");
    std::string key = std::to_string(*ofType);
    // A number that is no debug-info type gives false, whereas an absent one throws.
    if (!fromRawValue<DebugInfoTypes>(key)) return false;
    auto found = notificationConfigurations.find(key);
    // The map is public, so an entry may hold a null pointer even though add refuses one.
    if (found == notificationConfigurations.end() || !found->second) return false;
    auto config = found->second;
    if (!isAppropriateTimeToNotify(*ofType)) return false;
    if (!hasLastTransmissionExceededDebounce(*config)) return false;
    // A disabled description sends nothing, so it must not start a debounce either.
    if (!config->thisEnabed()) return false;
    config->pushNotification();
    // Written after the push, so a push that throws starts no debounce. An error that the centre
    // reports later to its handler does not undo the record.
    platform::UserDefaults::standard().setDouble(getUserDefaultsKey(*ofType), platform::Clock::nowSinceReferenceDate());
    return true;
}

void NotificationConfigManager::trigger(std::shared_ptr<NotificationConfig> thisNotificationConfig,
                                        std::optional<double> inSeconds) {
    if (!thisNotificationConfig) throw notificationConfigManagerFailure("notificationConfig cannot be nil.");
    if (!inSeconds) throw notificationConfigManagerFailure("seconds cannot be nil.");
    thisNotificationConfig->pushNotification(inSeconds);
}

bool NotificationConfigManager::hasLastTransmissionExceededDebounce(const NotificationConfig& config) {
    double stored = platform::UserDefaults::standard().doubleForKey(getUserDefaultsKey(config.thisType()));
    double delay = platform::Clock::nowSinceReferenceDate() - stored;
    // A type with no stored time reads as 0 and passes. The bound is inclusive: with a debounce of
    // 3600, a delay of exactly 3600 seconds is still refused and 3601 passes.
    if (stored > 0 && config.thisDebounce() >= delay) {
        notificationConfigManagerConsole("Ignoring notification for " + std::to_string(config.thisType()) +
                ". Debounce: " + NumberText::format(config.thisDebounce()) + ", Delay: " + NumberText::format(delay) +
                ".");
        return false;
    }
    return true;
}

std::string NotificationConfigManager::getUserDefaultsKey(int64_t forType) {
    // Notifications::notificationIdentifier joins the same prefix and type, so a type's defaults
    // key and its notification identifier are the same text.
    return rawValue(NotificationIdentifiers::prefix) + std::to_string(forType);
}

bool NotificationConfigManager::isAppropriateTimeToNotify(int64_t thisType) {
    int64_t hour = platform::Clock::localTime(platform::Clock::nowSeconds()).tm_hour;
    // The upper hour is exclusive: with 8 and 20, the hours 8 to 19 pass and 20:00 is already
    // refused.
    if (minHour <= hour && hour < maxHour) return true;
    notificationConfigManagerConsole("Ignoring notification for " + std::to_string(thisType) + " while outside of configured range. Allowed range: [ " +
            std::to_string(minHour) + ", " + std::to_string(maxHour) + "]. Current: " + std::to_string(hour) + ".");
    return false;
}

}  // namespace tools
