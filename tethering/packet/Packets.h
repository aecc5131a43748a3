#pragma once
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "tethering/packet/DataPacket.h"
#include "tethering/packet/DataPacketDetail.h"
#include "tethering/packet/Imei.h"

namespace tethering {

// One application message: its packets in message order and the IMEI it carries.
class Packets : public tools::Serializable {
public:
    Packets();

    // The packets of the message; none while the list is absent.
    virtual const std::vector<std::shared_ptr<DataPacket>>& getDataPackets() const;
    virtual void setDataPackets(std::vector<std::shared_ptr<DataPacket>> pListDataPacket);
    virtual void addDataPacket(std::shared_ptr<DataPacket> pDataPacket);
    virtual std::shared_ptr<Imei> getImei() const;
    // Whether any packet of the message (the records of a generic log-data packet included) is
    // configured persistent / compressed. A failed lookup logs a line and answers false.
    virtual bool isPersistent() const;
    virtual bool isCompressed() const;

    // Makes this message as a new one is; its packets are handed over in `packets` (emptied first),
    // for the message layer to take up again.
    void recycle(std::vector<std::shared_ptr<DataPacket>>& packets);

    std::shared_ptr<Imei> imei;
    std::optional<std::vector<std::shared_ptr<DataPacket>>> mListDataPacket;
    Dictionary data;
    Dictionary object;

protected:
    void listFields(Fields& fields) const override;

private:
    bool anyConfigured(bool DataPacketDetail::*flag, const char* missingLine, const char* failedLine) const;
};

}  // namespace tethering
