#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace platform {
class Peripheral;
}

namespace tethering {

// A table of discovered peripherals for a device picker, keyed by a text; every change of the table
// is announced as "UpdatePickerDevices". The scan and connection path does not use it.
class J6DeviceListAdapter {
public:
    using Entry = std::pair<std::shared_ptr<platform::Peripheral>, std::string>;
    static constexpr const char* UPDATE_PICKER_DEVICES = "UpdatePickerDevices";

    J6DeviceListAdapter() = default;
    virtual ~J6DeviceListAdapter() = default;

    // The first entry stored under a text stays; a later one under the same text is ignored.
    virtual void addDevice(const Entry& device);
    virtual std::shared_ptr<platform::Peripheral> getDevice(const std::string& mac) const;
    // Announces the change even when the table was already empty.
    virtual void clear();
    virtual int64_t getCount() const;
    // The JSON text of ["name", <text of the first entry>]; the empty text for an empty table.
    virtual std::string toJson() const;

private:
    // The announcement carries [[key, text], ...] in the table's order.
    void announce() const;

    std::map<std::string, Entry> mLeDevices;
};

}  // namespace tethering
