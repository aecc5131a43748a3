#pragma once
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "tethering/packet/Errors.h"

namespace tethering {

class DataPacket;
class J6Service;

// The session protocol of one tag conversation: how each received packet is answered. It keeps no
// state of its own; what it remembers lives in the session's fields, and the tag's packets alone
// drive it: each id runs its branch whenever it arrives. Main thread only.
class J6SessionProtocol {
public:
    // An answer packet could not be made; the dispatcher then runs its error path.
    class CreationFailed : public std::runtime_error {
    public:
        CreationFailed() : std::runtime_error("answer packet not created") {}
    };

    // Hears which branch of the dispatch each received packet took: the packet's id and the branch's
    // name (the class it handles, "earlier step" for a late road answer, "unhandled"). Tests and fuzz
    // targets count with it; the application sets none, and the dispatch then only tests a pointer.
    using DispatchObserver = void (*)(uint8_t packetID, const char* branch);
    static void setDispatchObserver(DispatchObserver observer);

    // Gives the session's `log` of the packet. Never throws: the caller is a Bluetooth callback.
    static std::string packetHandler(J6Service& session, uint8_t packetID, const std::shared_ptr<DataPacket>& packet,
                                     const std::string& frame);

    // An answer packet made with its type; a refused type becomes CreationFailed.
    template <class P, class... Args>
    static std::shared_ptr<P> create(Args&&... args) {
        try {
            return std::make_shared<P>(std::forward<Args>(args)...);
        } catch (const Errors::DataPacket&) {
            throw CreationFailed();
        }
    }

    // Frames the packet into the session's buffer and writes it; `clearing` empties the input
    // buffer in between, so that what the tag sent before the answer is not joined to what follows.
    static void send(J6Service& session, const std::shared_ptr<DataPacket>& packet, bool clearing = false);
    // Sends a step of the access and configuration road and waits for its answer (J6StepWatchdog).
    static void sendStep(J6Service& session, int step, const std::shared_ptr<DataPacket>& packet);
    // Hands a packet's JSON and its frame to the facade for the encrypted upload. True when the
    // hand-off stored it or had nothing to store; false when storing failed.
    static bool save(J6Service& session, const std::string& raw, const std::string& frame);
    // The packet's JSON text, indented or compact; empty when the packet has none.
    static std::string json(const DataPacket& packet, bool pretty);
};

}  // namespace tethering
