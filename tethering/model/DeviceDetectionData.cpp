/*
 * Maps a tag sighting to its database table and picks out the rows waiting for upload. One field
 * list drives everything: the table description, the reading of a field for saving and the filling
 * of a field on load all go through its indexes. The setters write straight to the stored row by
 * id, so the sighting must have been saved first for them to have an effect.
 */
#include "tethering/model/DeviceDetectionData.h"

#include "tools/database/Database.h"

namespace tethering {

namespace {

// The position in this list is the column index used by column and setColumn: start is index 3.
// Each member's type also decides its column kind, through classOf.
const std::vector<DeviceRecord::Field<DeviceDetectionData>>& deviceDetectionDataFields() {
    static const std::vector<DeviceRecord::Field<DeviceDetectionData>> all{
        {"UID", &DeviceDetectionData::UID},
        {"user_id", &DeviceDetectionData::user_id},
        {"AES_KEY", &DeviceDetectionData::AES_KEY},
        {"start", &DeviceDetectionData::start},
        {"end", &DeviceDetectionData::end},
        {"connected", &DeviceDetectionData::connected},
        {"min_rssi", &DeviceDetectionData::min_rssi},
        {"max_rssi", &DeviceDetectionData::max_rssi},
        {"avg_rssi", &DeviceDetectionData::avg_rssi},
        {"version", &DeviceDetectionData::version},
        {"flag", &DeviceDetectionData::flag},
    };
    return all;
}

}  // namespace

const DeviceRecord::Class& DeviceDetectionData::recordClass() {
    static const Class type = classOf("DeviceDetectionData", "tethering_device_detection_data", deviceDetectionDataFields());
    return type;
}

tools::SqlValue DeviceDetectionData::column(std::size_t index) const { return get(*this, deviceDetectionDataFields().at(index).member); }

void DeviceDetectionData::setColumn(std::size_t index, const tools::SqlValue& value) {
    set(*this, deviceDetectionDataFields().at(index).member, value);
}

// The other fields keep their defaults. As flag stays 0, the sighting is returned by
// nextToTransmit once saveInDatabase has stored it.
void DeviceDetectionData::initialisation(const std::string& user_id, const std::string& uid, double start) {
    this->user_id = user_id;
    this->UID = uid;
    this->start = start;
}

void DeviceDetectionData::setRSSI(int64_t min_rssi) const {
    console("setRSSI function");
    setWhenTheObjectIsPersistent("min_rssi", min_rssi, recordClass(), id());
}

void DeviceDetectionData::setEndTime(double end) const {
    console("setEnd function");
    setWhenTheObjectIsPersistent("end", end, recordClass(), id());
}

std::optional<std::vector<DeviceDetectionData>> DeviceDetectionData::nextToTransmit() {
    try {
        auto& db = openStore();
        std::vector<DeviceDetectionData> rows;
        // Each row is loaded into a fresh object, whose generated id is replaced by the stored
        // one.
        for (const auto& row : db.query(recordClass().selectSql() + " WHERE \"flag\" = ? ORDER BY rowid", {int64_t{0}}))
            rows.emplace_back().load(row);
        return rows;
    } catch (const std::exception&) {
        // Also reached when the query fails; a present but empty list means that nothing is due.
        return std::nullopt;
    }
}

}  // namespace tethering
