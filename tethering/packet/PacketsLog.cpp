/*
 * Keeps the time and the packets of one log record and writes them as the record's dictionary. The
 * time lives in time_ until ts is set, and from then on ts counts; getTimestamp, time() and
 * toDictionary all follow that order and must be changed together.
 */
#include "tethering/packet/PacketsLog.h"

#include <utility>
#include <nlohmann/json.hpp>

namespace tethering {

PacketsLog::PacketsLog() = default;

const std::vector<std::shared_ptr<DataPacket>>& PacketsLog::getDataPackets() const { return mListDataPacket; }

void PacketsLog::setDataPackets(std::vector<std::shared_ptr<DataPacket>> pListDataPacket) {
    mListDataPacket = std::move(pListDataPacket);
}

void PacketsLog::addDataPacket(std::shared_ptr<DataPacket> pDataPacket) {
    mListDataPacket.push_back(std::move(pDataPacket));
}

std::shared_ptr<Timestamp> PacketsLog::getTimestamp() const {
    if (ts) return ts;
    // This pointer owns the record but points at time_, so setting the time through it changes the
    // record itself.
    if (auto self = weak_from_this().lock()) return std::shared_ptr<Timestamp>(self, &time_);
    ts = std::make_shared<Timestamp>(time_);
    return ts;
}

void PacketsLog::setTimestamp(std::shared_ptr<Timestamp> newTs) {
    // The record keeps a time object at all times.
    if (newTs) ts = std::move(newTs);
}

void PacketsLog::recycle(std::vector<std::shared_ptr<DataPacket>>& packets) {
    packets.clear();
    packets.swap(mListDataPacket);
    // Reset in place, so an earlier pointer that shares the record shows the start time too; one
    // to ts keeps its value.
    time_ = Timestamp();
    ts.reset();
}

tools::Serializable::Dictionary PacketsLog::toDictionary() const {
    Dictionary dictionary = Dictionary::object();
    Value entries = Value::array();
    for (const auto& packet : mListDataPacket) {
        if (!packet) continue;
        // A packet with no payload dictionary still names its class, with an empty object.
        Value payload = packet->toDictionaryPayLoad().value_or(Dictionary::object());
        entries.push_back(Value::array({Value("kvr.qlx.datapacket." + packet->className()), std::move(payload)}));
    }
    setValue(dictionary, std::move(entries), "dataPackets");
    Value time = Value::object();
    // A record whose time was not set gives 946684800000, the tag epoch.
    time["time"] = (ts ? *ts : time_).getMilliTime();
    setValue(dictionary, std::move(time), "timestamp");
    return dictionary;
}

}  // namespace tethering
