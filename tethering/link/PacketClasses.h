#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tethering/link/J6Utils.h"
#include "tethering/packet/DataPacketConfiguration.h"

namespace tethering {

// The packet classes of one packet configuration by packet id, each looked up by its class name
// once: the message layer and the log splitter make a packet for every packet word they read,
// and a log download holds thousands.
class PacketClasses {
public:
    explicit PacketClasses(const DataPacketConfiguration& configuration);

    // The class of the row for `id`, when the row still names it as `className` and the name is a
    // class's; null otherwise (the caller then makes the packet by name, as for an unknown name).
    const PacketClass* find(int id, std::string_view className) const;

    // The classes of the shipped rows, made again when the shipped rows are read again.
    static std::shared_ptr<const PacketClasses> ofShippedRows(const std::shared_ptr<const DataPacketConfiguration>& rows);

private:
    struct Entry {
        std::string className;
        const PacketClass* packetClass = nullptr;
    };
    std::vector<Entry> byId_;
};

}  // namespace tethering
