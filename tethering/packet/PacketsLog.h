#pragma once
#include <memory>
#include <vector>

#include "tethering/packet/DataPacket.h"
#include "tethering/packet/Timestamp.h"

namespace tethering {

// One record of the tag's downloaded log: its time and its packets in record order. Its
// dictionary is the upload form of the record: "dataPackets" and "timestamp".
class PacketsLog : public tools::Serializable, public std::enable_shared_from_this<PacketsLog> {
public:
    PacketsLog();

    virtual const std::vector<std::shared_ptr<DataPacket>>& getDataPackets() const;
    virtual void setDataPackets(std::vector<std::shared_ptr<DataPacket>> pListDataPacket);
    virtual void addDataPacket(std::shared_ptr<DataPacket> pDataPacket);
    // The record's time object; the log splitter sets the record time on it in place. It keeps
    // the record alive.
    virtual std::shared_ptr<Timestamp> getTimestamp() const;
    virtual void setTimestamp(std::shared_ptr<Timestamp> ts);
    // The same time object, for the splitter to set without a pointer made for it.
    Timestamp& time() { return ts ? *ts : time_; }

    // "dataPackets": one [ "kvr.qlx.datapacket." + class name, payload dictionary ] per packet;
    // "timestamp": { "time": milliseconds since 1970 }.
    Dictionary toDictionary() const override;

    // Makes this record as a new one is, for the log splitter's next record; its packets are
    // handed over in `packets` (emptied first), so the splitter may take them up again.
    void recycle(std::vector<std::shared_ptr<DataPacket>>& packets);

private:
    // The time object is part of the record (a log holds thousands), handed out as a pointer that
    // shares the record; one given by setTimestamp, or made for a record that no shared pointer
    // holds, takes its place.
    mutable Timestamp time_;
    mutable std::shared_ptr<Timestamp> ts;
    std::vector<std::shared_ptr<DataPacket>> mListDataPacket;
};

}  // namespace tethering
