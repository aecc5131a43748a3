/*
 * Resolves each usable row of a packet configuration to its packet class once, so that later
 * look-ups are a bounds check, an index and a name comparison. The constructor fills a table
 * indexed by packet id, find reads it, and ofShippedRows shares one finished table between callers
 * until it is given a different configuration object.
 */
#include "tethering/link/PacketClasses.h"

#include <cstdlib>
#include <mutex>

namespace tethering {

PacketClasses::PacketClasses(const DataPacketConfiguration& configuration) {
    for (const auto& [idText, detail] : configuration.getDataPacketList()) {
        if (!detail || !detail->msClassName || idText.empty() || idText.size() > 5) continue;
        char* end = nullptr;
        // At most five characters get here, so the number cannot overflow. Texts such as "007" or
        // "+7" also parse as 7, but the comparison with std::to_string refuses them.
        const long id = std::strtol(idText.c_str(), &end, 10);
        // Only rows keyed by a packet number: a packet word holds 14 bits of id.
        if (*end != '\0' || id < 0 || id >= (1 << 14) || std::to_string(id) != idText) continue;
        const auto* packetClass = findPacketClass(*detail->msClassName);
        if (!packetClass) continue;
        // The table grows to the highest id seen; id 9 needs ten slots. Ids without a usable row
        // keep a null class, which find returns as it is.
        if (byId_.size() <= static_cast<std::size_t>(id)) byId_.resize(static_cast<std::size_t>(id) + 1);
        byId_[static_cast<std::size_t>(id)] = Entry{*detail->msClassName, packetClass};
    }
}

const PacketClass* PacketClasses::find(int id, std::string_view className) const {
    if (id < 0 || static_cast<std::size_t>(id) >= byId_.size()) return nullptr;
    const auto& entry = byId_[static_cast<std::size_t>(id)];
    return entry.className == className ? entry.packetClass : nullptr;
}

std::shared_ptr<const PacketClasses> PacketClasses::ofShippedRows(const std::shared_ptr<const DataPacketConfiguration>& rows) {
    static std::mutex mutex;
    static std::shared_ptr<const DataPacketConfiguration> madeFor;  // guarded by mutex
    static std::shared_ptr<const PacketClasses> made;               // guarded by mutex
    if (!rows) return nullptr;
    std::lock_guard lock(mutex);
    // Compares the object's identity, not its contents. Holding madeFor keeps that configuration
    // alive, so a new one cannot appear at the same address and be taken for it.
    if (madeFor != rows) {
        made = std::make_shared<const PacketClasses>(*rows);
        madeFor = rows;
    }
    return made;
}

}  // namespace tethering
