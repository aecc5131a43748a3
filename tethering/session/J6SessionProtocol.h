#pragma once
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "tethering/packet/Errors.h"

namespace tethering {

class DataPacket;
class J6Service;

// The session protocol of one tag conversation: how a received packet is answered. It keeps no
// state of its own; what it remembers lives in the session's fields. Main thread only.
class J6SessionProtocol {
public:
    // An answer packet could not be made; the dispatcher then runs its error path.
    class CreationFailed : public std::runtime_error {
    public:
        CreationFailed() : std::runtime_error("answer packet not created") {}
    };

    // An answer packet made with its type; a refused type becomes CreationFailed.
    template <class P, class... Args>
    static std::shared_ptr<P> create(Args&&... args) {
        try {
            return std::make_shared<P>(std::forward<Args>(args)...);
        } catch (const Errors::DataPacket&) {
            throw CreationFailed();
        }
    }

    // Frames the packet into the session's buffer and writes it.
    static void send(J6Service& session, const std::shared_ptr<DataPacket>& packet);
};

}  // namespace tethering
