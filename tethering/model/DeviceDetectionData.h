#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tethering/model/DeviceRecord.h"

namespace tethering {

// One sighting of a monitored tag: when it was seen, when it went away, signal statistics.
class DeviceDetectionData : public DeviceRecord {
public:
    DeviceDetectionData() = default;

    static const Class& recordClass();

    // Stored, in declaration order.
    std::string UID = "-1";
    std::string user_id = "-1";
    std::string AES_KEY = "-1";
    double start = 0.0;  // seconds since 1970
    double end = 0.0;    // seconds since 1970
    int64_t connected = 0;
    int64_t min_rssi = 999;   // above any real reading
    int64_t max_rssi = -999;  // below any real reading
    int64_t avg_rssi = 0;
    std::string version = "1";
    int64_t flag = 0;  // 0: due for upload

    // Fills an unstored sighting; writes no row.
    void initialisation(const std::string& user_id, const std::string& uid, double start);
    // Each changes the stored row only; the object itself keeps its value.
    void setRSSI(int64_t min_rssi) const;
    void setEndTime(double end) const;

    // The stored sightings due for upload, in store order; none when the database cannot be opened.
    static std::optional<std::vector<DeviceDetectionData>> nextToTransmit();

protected:
    const Class& storedClass() const override { return recordClass(); }
    tools::SqlValue column(std::size_t index) const override;
    void setColumn(std::size_t index, const tools::SqlValue& value) override;
};

}  // namespace tethering
