/*
 * Holds the packets and the IMEI of one message and answers whether the configuration marks a
 * packet as persistent or compressed. Both questions run through anyConfigured and differ only in
 * the flag read and the lines logged. An absent list and an empty one both answer false; the
 * difference shows only in the stored optional, which listFields passes on as it is.
 */
#include "tethering/packet/Packets.h"

#include <utility>

#include "platform/foundation/Console.h"
#include "tethering/datapacket/logs/LogData.h"
#include "tethering/packet/DataPacketConfiguration.h"
#include "tethering/packet/Errors.h"
#include <nlohmann/json.hpp>

namespace tethering {

namespace {
auto packetsLog() { return platform::Console::logger("Tethering"); }
}  // namespace

Packets::Packets()
    : imei(std::make_shared<Imei>()), mListDataPacket(std::vector<std::shared_ptr<DataPacket>>()),
      data(Dictionary::object()), object(Dictionary::object()) {}

const std::vector<std::shared_ptr<DataPacket>>& Packets::getDataPackets() const {
    // The static empty list lets an absent list be answered by reference too; the reference to a
    // present list sees later changes to it.
    static const std::vector<std::shared_ptr<DataPacket>> none;
    return mListDataPacket ? *mListDataPacket : none;
}

void Packets::setDataPackets(std::vector<std::shared_ptr<DataPacket>> pListDataPacket) {
    mListDataPacket = std::move(pListDataPacket);
}

void Packets::addDataPacket(std::shared_ptr<DataPacket> pDataPacket) {
    if (!mListDataPacket) mListDataPacket.emplace();
    mListDataPacket->push_back(std::move(pDataPacket));
}

std::shared_ptr<Imei> Packets::getImei() const { return imei; }

void Packets::recycle(std::vector<std::shared_ptr<DataPacket>>& packets) {
    packets.clear();
    // The swap hands over the old list with its buffer and leaves this message the caller's
    // emptied one, so no packet pointer is copied. An absent list becomes an empty one.
    if (mListDataPacket)
        packets.swap(*mListDataPacket);
    else
        mListDataPacket.emplace();
    // The object is reset in place only while this message is its sole owner. A pointer handed out
    // by getImei would otherwise lose its digits, so its holder keeps the old object and the
    // message gets a new one.
    if (imei && imei.use_count() == 1)
        *imei = Imei();
    else
        imei = std::make_shared<Imei>();
    // Left as they are when still the empty objects a new message starts with.
    if (!data.is_object() || !data.empty()) data = Dictionary::object();
    if (!object.is_object() || !object.empty()) object = Dictionary::object();
}

bool Packets::anyConfigured(bool DataPacketDetail::*flag, const char* missingLine, const char* failedLine) const {
    if (!mListDataPacket) return false;
    // A lookup that throws leaves the whole walk, so packets after it are not judged; a flagged
    // packet before it has already answered true.
    try {
        std::shared_ptr<DataPacketConfiguration> configuration;
        auto configured = [&](const DataPacket& packet) {
            const int64_t id = packet.getID();
            // Read anew for every lookup, as the configuration holder is replaced on each read.
            configuration = DataPacketConfiguration::getDataPacketConfiguration();
            return (*configuration->getIdDetail(id)).*flag;
        };
        for (const auto& packet : *mListDataPacket) {
            if (!packet) continue;
            if (configured(*packet)) return true;
            // The generic log chunk is also judged by the packets of its records; the tag's own
            // chunk (J6LogData) only by its id.
            if (const auto* chunk = dynamic_cast<const LogData*>(packet.get()))
                for (const auto& record : chunk->getLog())
                    for (const auto& inner : record->getDataPackets())
                        if (inner && configured(*inner)) return true;
        }
    } catch (const Errors::DataPacketConfiguration&) {
        packetsLog()->error("{}", missingLine);
    } catch (const std::exception&) {
        packetsLog()->error("{}", failedLine);
    }
    return false;
}

bool Packets::isPersistent() const {
    return anyConfigured(&DataPacketDetail::bPersistent, "Error: Packet doesn't exist. isPersistent()",
                         "Error: Packet. isPersistent()");
}

bool Packets::isCompressed() const {
    return anyConfigured(&DataPacketDetail::compressed, "Error: Packet doesn't exist. isCompressed()",
                         "Error: Packet. isCompressed()");
}

void Packets::listFields(Fields& fields) const {
    fields.forClass<Packets>().add("imei", imei).add("mListDataPacket", mListDataPacket).add("data", data).add(
        "object", object);
}

}  // namespace tethering
