/*
 * Maps J6Data onto its table through one field list and moves stored rows through their upload
 * states. The list pairs each column with its member, and column and setColumn reach a member by
 * its position there. A sender takes rows from nextToTransmit, and markAsFailed puts a row back
 * among those it selects. Both open the store first and turn an exception while reading into a
 * return value or a console line.
 */
#include "tethering/model/J6Data.h"

#include "tethering/model/SendStatus.h"
#include "tools/database/Database.h"
#include "tools/database/FailedWrites.h"

namespace tethering {

namespace {

const std::vector<DeviceRecord::Field<J6Data>>& j6DataFields() {
    static const std::vector<DeviceRecord::Field<J6Data>> all{
        {"UID", &J6Data::UID},
        {"fetch_user_id", &J6Data::fetch_user_id},
        {"fetch_timestamp", &J6Data::fetch_timestamp},
        {"version", &J6Data::version},
        {"raw", &J6Data::raw},
        {"flag", &J6Data::flag},
        {"send_timestamp", &J6Data::send_timestamp},
        {"frame", &J6Data::frame},
    };
    return all;
}

}  // namespace

const DeviceRecord::Class& J6Data::recordClass() {
    static const Class type = classOf("J6Data", "tethering_j6_data", j6DataFields());
    return type;
}

// at() throws std::out_of_range for an index past the end of the field list instead of reading
// beyond it.
tools::SqlValue J6Data::column(std::size_t index) const { return get(*this, j6DataFields().at(index).member); }

void J6Data::setColumn(std::size_t index, const tools::SqlValue& value) { set(*this, j6DataFields().at(index).member, value); }

void J6Data::initialisation(const std::string& user_id, const std::string& uid, double fetch_timestamp,
                            const std::string& version, const std::string& raw, int64_t flag, double send_timestamp,
                            const std::optional<std::string>& frame) {
    this->fetch_user_id = user_id;
    this->UID = uid;
    this->fetch_timestamp = fetch_timestamp;
    this->version = version;
    this->raw = raw;
    this->flag = flag;
    this->send_timestamp = send_timestamp;
    this->frame = frame;
}

std::optional<std::vector<J6Data>> J6Data::nextToTransmit() {
    try {
        auto& db = openStore();
        std::vector<J6Data> rows;
        // With the SendStatus numbers this selects flag 0 or 3, so rows that are WAITING (1) or
        // SENT (2) stay out of the queue.
        for (const auto& row : db.query(recordClass().selectSql() + " WHERE \"flag\" IN (?, ?) ORDER BY rowid",
                                        {static_cast<int64_t>(SendStatus::LOCAL), static_cast<int64_t>(SendStatus::FAILED)}))
            rows.emplace_back().load(row);
        return rows;
    } catch (const std::exception&) {
        // An empty optional means that opening, querying or loading failed, while an empty vector
        // means there was nothing to send.
        return std::nullopt;
    }
}

void J6Data::markAsFailed(const std::string& id_current) {
    std::vector<J6Data> rows;
    try {
        auto& db = openStore();
        for (const auto& row : db.query(recordClass().selectSql() + " WHERE \"id\" = ?", {id_current}))
            rows.emplace_back().load(row);
    } catch (const std::exception&) {
        console(id_current + " error ");
        return;
    }
    if (rows.empty()) {
        console(id_current + " doesn't not exist ");
        return;
    }
    const auto failed = static_cast<int64_t>(SendStatus::FAILED);
    // Refused, the row stays stored as it was, and the next queue run takes it: nothing is lost.
    tools::FailedWrites::Kept kept(tools::FailedWrites::Keeper::store, recordClass().table, "as failed");
    // id is the table's primary key, so the loop body runs for one row at most.
    for (const auto& row : rows)
        if (row.flag != failed) setWhenTheObjectIsPersistent("flag", failed, recordClass(), id_current);
}

}  // namespace tethering
