#pragma once
#include <memory>
#include <vector>

#include "tethering/packet/DataPacket.h"
#include "tethering/packet/Timestamp.h"

namespace tethering {

// One record of the tag's downloaded log: its time and its packets in record order. Its
// dictionary is the upload form of the record: "dataPackets" and "timestamp".
class PacketsLog : public tools::Serializable {
public:
    PacketsLog();

    virtual std::vector<std::shared_ptr<DataPacket>> getDataPackets() const;
    virtual void setDataPackets(std::vector<std::shared_ptr<DataPacket>> pListDataPacket);
    virtual void addDataPacket(std::shared_ptr<DataPacket> pDataPacket);
    // The record's time object; the log splitter sets the record time on it in place.
    virtual std::shared_ptr<Timestamp> getTimestamp() const;
    virtual void setTimestamp(std::shared_ptr<Timestamp> ts);

    // "dataPackets": one [ "kvr.qlx.datapacket." + class name, payload dictionary ] per packet;
    // "timestamp": { "time": milliseconds since 1970 }.
    Dictionary toDictionary() const override;

private:
    std::shared_ptr<Timestamp> ts;
    std::vector<std::shared_ptr<DataPacket>> mListDataPacket;
};

}  // namespace tethering
