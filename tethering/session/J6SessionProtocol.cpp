#include "tethering/session/J6SessionProtocol.h"

#include "tethering/packet/DataPacket.h"
#include "tethering/session/J6Service.h"

namespace tethering {

void J6SessionProtocol::send(J6Service& session, const std::shared_ptr<DataPacket>& packet) {
    session.buffer = session.getPacket(packet);
    session.WriteToJ6(session.buffer);
}

}  // namespace tethering
