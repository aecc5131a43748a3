// The packet configuration reader: any document must parse without a crash, and every lookup,
// getter and copy of what it read must hold up.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzTarget.h"
#include "tethering/packet/DataPacketConfiguration.h"
#include "tethering/packet/Errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tethering::DataPacketConfiguration config(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& [id, detail] : config.getDataPacketList()) {
        if (!detail) __builtin_trap();
        (void)detail->msClassName;
        (void)id.size();
    }
    for (int64_t id : {0, 1, 14, 42, 16383}) {
        try {
            (void)config.getIdDetail(id)->miRxStatus;
        } catch (const tethering::Errors::DataPacketConfiguration&) {
        }
    }
    for (const auto& name : config.getAckProcessSet()) (void)config.getAckProcessConf(name);
    (void)config.getQueues();
    (void)config.getQueuePrefix();
    (void)config.getTopicDefaultTx();
    (void)config.getTopicDefaultAckTx();
    (void)config.getQueueDefaultRx();
    (void)config.getQueueSmsTx();
    (void)config.getQueueSmsRx();
    return 0;
}
