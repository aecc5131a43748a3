/*
 * Carries the numeric sizes and class text of one packet id into a record.
 */
#include "tethering/packet/DataPacketDetail.h"

#include <utility>

namespace tethering {

// Queue names start as nullopt here but as empty strings in a default-constructed record.
DataPacketDetail::DataPacketDetail(int64_t prxGet, int64_t prxSet, int64_t prxStatus, int64_t ptxGet, int64_t ptxSet,
                                   int64_t ptxStatus, std::optional<std::string> psClassName)
    : miRxGet(prxGet), miRxSet(prxSet), miRxStatus(prxStatus), miTxGet(ptxGet), miTxSet(ptxSet), miTxStatus(ptxStatus),
      msClassName(std::move(psClassName)), msQueueName(std::nullopt), msQueueAckClassName(std::nullopt) {}

}  // namespace tethering
