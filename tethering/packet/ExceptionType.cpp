/*
 * Builds the errors thrown for packets that cannot be handled. The factories and constants go
 * through one private constructor, which asks describe for the what() text and keeps the case,
 * message and coin count for comparison. The packet overload only composes a text and hands it to
 * the string overload.
 */
#include "tethering/packet/ExceptionType.h"

#include <utility>

#include "tethering/packet/DataPacket.h"

namespace tethering {

namespace {

// Only dataPacketException shows the caller's text unchanged; insufficientFunds(3) gives
// "ExceptionType.insufficientFunds(coinsNeeded: 3)".
std::string describe(ExceptionType::Case c, const std::string& message, int64_t coinsNeeded) {
    switch (c) {
        case ExceptionType::Case::dataPacketException: return message;
        case ExceptionType::Case::insufficientFunds:
            return "ExceptionType.insufficientFunds(coinsNeeded: " + std::to_string(coinsNeeded) + ")";
        case ExceptionType::Case::outOfStock: return "ExceptionType.outOfStock";
        case ExceptionType::Case::nullPointError: return "ExceptionType.nullPointError";
    }
    return "ExceptionType";
}

}  // namespace

// describe must read message before the move below it; the base class is initialised first, which
// guarantees that.
ExceptionType::ExceptionType(Case c, std::string message, int64_t coinsNeeded)
    : std::runtime_error(describe(c, message, coinsNeeded)), case_(c), message_(std::move(message)),
      coinsNeeded_(coinsNeeded) {}

ExceptionType ExceptionType::dataPacketException(const std::string& message) {
    return ExceptionType(Case::dataPacketException, message, 0);
}

ExceptionType ExceptionType::dataPacketException(const DataPacket& packet, std::string_view prefix,
                                                 std::string_view middle, std::string_view ending) {
    // With id 5, type 2 and the texts "ID: ", " Type: " and "!", the result is "ID: 5 Type: 2!".
    std::string text(prefix);
    text += std::to_string(packet.getID());
    text += middle;
    text += std::to_string(static_cast<unsigned>(packet.getType()));
    text += ending;
    return dataPacketException(text);
}

ExceptionType ExceptionType::insufficientFunds(int64_t coinsNeeded) {
    return ExceptionType(Case::insufficientFunds, std::string(), coinsNeeded);
}

const ExceptionType ExceptionType::outOfStock{ExceptionType::Case::outOfStock, std::string(), 0};
const ExceptionType ExceptionType::nullPointError{ExceptionType::Case::nullPointError, std::string(), 0};

}  // namespace tethering
