/*
 * Turns raw device state into the texts and answers callers need: a model name looked up by
 * hardware identifier, a version test and a battery text. The lookup table is built once and only
 * read afterwards. Version texts are compared piece by piece, without converting digits to
 * integers. The battery text is cached per thread, so the device is still read on each call but
 * the text is rebuilt only when level or state changes.
 */
#include "tools/device/DeviceExtension.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace tools {

namespace {

// Built on the first call; the language makes that initialisation happen once even when threads
// race for it.
const std::map<std::string, std::string>& modelTable() {
    static const std::map<std::string, std::string> table = [] {
        // Listed by name for easy editing, then inverted below so that look-ups go by identifier:
        // "iPhone3,2" finds "iPhone 4". If an identifier were listed twice, emplace would keep the
        // first name.
        const std::pair<const char*, std::vector<const char*>> names[] = {
            {"iPod Touch 5", {"iPod5,1"}},
            {"iPod Touch 6", {"iPod7,1"}},
            {"iPhone 4", {"iPhone3,1", "iPhone3,2", "iPhone3,3"}},
            {"iPhone 4s", {"iPhone4,1"}},
            {"iPhone 5", {"iPhone5,1", "iPhone5,2"}},
            {"iPhone 5c", {"iPhone5,3", "iPhone5,4"}},
            {"iPhone 5s", {"iPhone6,1", "iPhone6,2"}},
            {"iPhone 6", {"iPhone7,2"}},
            {"iPhone 6 Plus", {"iPhone7,1"}},
            {"iPhone 6s", {"iPhone8,1"}},
            {"iPhone 6s Plus", {"iPhone8,2"}},
            {"iPad 2", {"iPad2,1", "iPad2,2", "iPad2,3", "iPad2,4"}},
            {"iPad 3", {"iPad3,1", "iPad3,2", "iPad3,3"}},
            {"iPad 4", {"iPad3,4", "iPad3,5", "iPad3,6"}},
            {"iPad Air", {"iPad4,1", "iPad4,2", "iPad4,3"}},
            {"iPad Air 2", {"iPad5,3", "iPad5,4"}},
            {"iPad Mini", {"iPad2,5", "iPad2,6", "iPad2,7"}},
            {"iPad Mini 2", {"iPad4,4", "iPad4,5", "iPad4,6"}},
            {"iPad Mini 3", {"iPad4,7", "iPad4,8", "iPad4,9"}},
            {"iPad Mini 4", {"iPad5,1", "iPad5,2"}},
            {"iPad Pro", {"iPad6,7", "iPad6,8"}},
            {"Apple TV", {"AppleTV5,3"}},
            {"Simulator", {"i386", "x86_64"}},
        };
        std::map<std::string, std::string> byIdentifier;
        for (const auto& [name, identifiers] : names)
            for (const char* identifier : identifiers) byIdentifier.emplace(identifier, name);
        return byIdentifier;
    }();
    return table;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Compares texts with runs of digits taken as numbers ("10.3" above "9.0.0"); <0, 0 or >0.
int compareNumeric(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            while (i < a.size() && a[i] == '0') ++i;
            while (j < b.size() && b[j] == '0') ++j;
            // Leading zeros are skipped by now, so the longer run is the larger number and runs of
            // equal length compare as text. "10" against "9" is decided by 2 digits against 1, and
            // no run is too long to overflow. Runs of zeros only become empty and equal.
            std::size_t si = i, sj = j;
            while (i < a.size() && isDigit(a[i])) ++i;
            while (j < b.size() && isDigit(b[j])) ++j;
            const std::size_t li = i - si, lj = j - sj;
            if (li != lj) return li < lj ? -1 : 1;
            if (int c = a.compare(si, li, b, sj, lj); c != 0) return c;
            continue;
        }
        // Compared as unsigned bytes, so that bytes above 127 sort after ASCII whether or not char
        // is signed.
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    // One text is the beginning of the other in value, and the longer one ranks higher: "9.3.1" is
    // above "9.3".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

// "plug_" or "unplug_" and the whole percentage of `level`.
std::string percentageText(float level, platform::DeviceState::BatteryState state) {
    // For example, 0.125 gives 12.5 and the text ends in "12", while 0.375 gives 37.5 and ends in
    // "38". An undetermined level of -1.0 is not treated apart and ends in "-100".
    const double percent = static_cast<double>(level) * 100.0;
    const bool plugged = state == platform::DeviceState::BatteryState::charging ||
                         state == platform::DeviceState::BatteryState::full;
    std::string text(plugged ? "plug_" : "unplug_");
    // Written with every raw row: a whole percentage, halves to the even neighbour as "%.0f"
    // would print it, without formatting a double each time.
    const double whole = std::nearbyint(percent);
    // The bound keeps the cast to long long in range; infinities, NaN and huge values take the
    // snprintf path.
    if (std::isfinite(whole) && std::fabs(whole) < 1e15) {
        if (whole == 0.0 && std::signbit(percent)) text += '-';  // "%.0f" keeps the sign of -0.4
        text += std::to_string(static_cast<long long>(whole));
        return text;
    }
    // Large enough for any double printed without decimals, which takes at most 309 digits and a
    // sign.
    char digits[400];
    std::snprintf(digits, sizeof digits, "%.0f", percent);
    return text + digits;
}

}  // namespace

std::string DeviceExtension::modelName(const platform::DeviceState& device) {
    return modelName(device.machineIdentifier());
}

std::string DeviceExtension::modelName(const std::string& machineIdentifier) {
    // The machine field comes zero-padded; zero bytes are not part of the identifier.
    std::string identifier;
    // Without this, a padded "iPhone8,1" would not match its table key and the padding would also
    // end up in the returned identifier.
    for (char c : machineIdentifier)
        if (c != '\0') identifier += c;
    const auto& table = modelTable();
    auto it = table.find(identifier);
    return it == table.end() ? identifier : it->second;
}

// Comparing by value matters from version 10 on: as plain text "10.3" would sort below "9.0.0".
bool DeviceExtension::isiOS9() { return compareNumeric(platform::DeviceState::shared().systemVersion(), "9.0.0") >= 0; }

void DeviceExtension::monitoringEnable() { platform::DeviceState::shared().setBatteryMonitoringEnabled(true); }

void DeviceExtension::monitoringDisable() { platform::DeviceState::shared().setBatteryMonitoringEnabled(false); }

double DeviceExtension::currentBatteyLevel() {
    // Switched on before the level is read, and left on afterwards until monitoringDisable is
    // called.
    monitoringEnable();
    return static_cast<double>(platform::DeviceState::shared().batteryLevel());
}

std::string DeviceExtension::currentBatteyLevelPercentage() {
    // One look-up of the device for the three reads: this runs for every raw row.
    auto& device = platform::DeviceState::shared();
    device.setBatteryMonitoringEnabled(true);
    const float level = device.batteryLevel();
    const auto state = device.batteryState();
    // The level changes a few times an hour: the text of the last one is kept per thread.
    struct Last {
        float level = 0.0f;
        platform::DeviceState::BatteryState state{};
        std::string text;
    };
    // One copy per thread, so no lock is needed.
    thread_local Last last;
    // An empty text means nothing is cached yet, since a built text has at least its prefix. The
    // level is compared bit by bit: a NaN then matches itself, and -0.0 stays apart from 0.0,
    // whose text differs by the sign.
    if (!last.text.empty() && last.state == state && std::memcmp(&last.level, &level, sizeof level) == 0)
        return last.text;
    last = {level, state, percentageText(level, state)};
    return last.text;
}

}  // namespace tools
