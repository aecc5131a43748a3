#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tethering/model/DeviceRecord.h"

namespace tethering {

// One downloaded tag log record as the collector uploader sends it.
class J6Data : public DeviceRecord {
public:
    J6Data() = default;

    static const Class& recordClass();

    // Stored, in declaration order.
    std::string UID = "-1";
    std::string fetch_user_id = "-1";
    double fetch_timestamp = 0.0;  // milliseconds since 1970
    std::string version = "1";
    std::optional<std::string> raw = std::string();
    int64_t flag = 0;  // a SendStatus
    double send_timestamp = 0.0;  // milliseconds since 1970
    std::optional<std::string> frame = std::string();

    // Fills an unstored record; writes no row.
    void initialisation(const std::string& user_id, const std::string& uid, double fetch_timestamp,
                        const std::string& version, const std::string& raw, int64_t flag, double send_timestamp,
                        const std::optional<std::string>& frame = std::string());

    // The stored rows still to send (LOCAL or FAILED) in store order; none when the database
    // cannot be opened.
    static std::optional<std::vector<J6Data>> nextToTransmit();
    // Marks the stored row with this key FAILED; a row already FAILED is not written again.
    static void markAsFailed(const std::string& id_current);

protected:
    const Class& storedClass() const override { return recordClass(); }
    tools::SqlValue column(std::size_t index) const override;
    void setColumn(std::size_t index, const tools::SqlValue& value) override;
};

}  // namespace tethering
