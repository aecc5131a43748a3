#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace tethering {

// The configuration of one packet id: per type and direction the payload size after the
// two-byte packet word (DATA_PACKET_TYPE_NOT_FORESEEN when the id has no such packet), whether
// that size is dynamic, the packet class text, the queue names and the storage flags. Records
// are shared: the configuration's table and every lookup hand out the same object.
class DataPacketDetail {
public:
    static constexpr int64_t DATA_PACKET_TYPE_NOT_FORESEEN = -1;

    DataPacketDetail() = default;
    DataPacketDetail(int64_t prxGet, int64_t prxSet, int64_t prxStatus, int64_t ptxGet, int64_t ptxSet,
                     int64_t ptxStatus, std::optional<std::string> psClassName);

    int64_t miRxGet = DATA_PACKET_TYPE_NOT_FORESEEN;
    int64_t miRxSet = DATA_PACKET_TYPE_NOT_FORESEEN;
    int64_t miRxStatus = DATA_PACKET_TYPE_NOT_FORESEEN;
    int64_t miTxGet = DATA_PACKET_TYPE_NOT_FORESEEN;
    int64_t miTxSet = DATA_PACKET_TYPE_NOT_FORESEEN;
    int64_t miTxStatus = DATA_PACKET_TYPE_NOT_FORESEEN;
    bool bRxGetDyn = false;
    bool bRxSetDyn = false;
    bool bRxStatusDyn = false;
    bool bTxGetDyn = false;
    bool bTxSetDyn = false;
    bool bTxStatusDyn = false;
    bool bTxChk = false;
    std::optional<std::string> msClassName = std::string();
    std::optional<std::string> msQueueName = std::string();
    std::optional<std::string> msQueueAckClassName = std::string();
    bool bPersistent = false;
    bool compressed = false;
};

}  // namespace tethering
