/*
 * Gives each error case a fixed text for what() and defines the shared constants that throwers and
 * catchers use. The name overloads are picked by the area's Case type, so each constructor reaches
 * its own text. The illegalState error differs: it is built per call and carries the caller's
 * message.
 */
#include "tethering/packet/Errors.h"

#include <utility>

namespace tethering::Errors {

namespace {

const char* name(Convert::Case) { return "Errors.Convert.valueNonPossible"; }

const char* name(DataPacket::Case c) {
    switch (c) {
        case DataPacket::Case::encodeBaseClass: return "Errors.DataPacket.encodeBaseClass";
        case DataPacket::Case::decodeBaseClass: return "Errors.DataPacket.decodeBaseClass";
        case DataPacket::Case::wrongType: return "Errors.DataPacket.wrongType";
    }
    // Reached only by a value outside the enumerators, such as one made with a cast.
    return "Errors.DataPacket";
}

const char* name(DataPacketConfiguration::Case) { return "Errors.DataPacketConfiguration.packetNotExist"; }

const char* name(IMEI::Case) { return "Errors.IMEI.bufferIsEmpty"; }

}  // namespace

Convert::Convert(Case c) : std::runtime_error(name(c)), case_(c) {}
const Convert Convert::valueNonPossible{Convert::Case::valueNonPossible};

DataPacket::DataPacket(Case c) : std::runtime_error(name(c)), case_(c) {}
const DataPacket DataPacket::encodeBaseClass{DataPacket::Case::encodeBaseClass};
const DataPacket DataPacket::decodeBaseClass{DataPacket::Case::decodeBaseClass};
const DataPacket DataPacket::wrongType{DataPacket::Case::wrongType};

DataPacketConfiguration::DataPacketConfiguration(Case c) : std::runtime_error(name(c)), case_(c) {}
const DataPacketConfiguration DataPacketConfiguration::packetNotExist{DataPacketConfiguration::Case::packetNotExist};

IMEI::IMEI(Case c) : std::runtime_error(name(c)), case_(c) {}
const IMEI IMEI::bufferIsEmpty{IMEI::Case::bufferIsEmpty};

// The base is initialised before the members, so what() gets its prefixed copy before message is
// moved into message_. For "x", what() reads "Errors.Errors.illegalState: x" while message() stays
// "x".
Errors::Errors(Case c, std::string message)
    : std::runtime_error("Errors.Errors.illegalState: " + message), case_(c), message_(std::move(message)) {}

Errors Errors::illegalState(const std::string& message) { return Errors(Case::illegalState, message); }

}  // namespace tethering::Errors
