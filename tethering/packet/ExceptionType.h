#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tethering {

class DataPacket;

// The error the packet classes throw when a packet cannot be decoded from, or encoded into,
// the type it was asked for, or when its payload cannot be handled.
class ExceptionType : public std::runtime_error {
public:
    enum class Case { dataPacketException, insufficientFunds, outOfStock, nullPointError };

    static ExceptionType dataPacketException(const std::string& message);
    // The message built from the packet's own id and type (read through getID and getType):
    // prefix, id, middle, type, ending, each number in decimal, the texts used as given.
    static ExceptionType dataPacketException(const DataPacket& packet, std::string_view prefix, std::string_view middle,
                                             std::string_view ending);
    static ExceptionType insufficientFunds(int64_t coinsNeeded);
    static const ExceptionType outOfStock;
    static const ExceptionType nullPointError;

    Case which() const { return case_; }
    // The text of dataPacketException; empty for the other cases.
    const std::string& message() const { return message_; }
    int64_t coinsNeeded() const { return coinsNeeded_; }
    bool operator==(const ExceptionType& other) const {
        return case_ == other.case_ && message_ == other.message_ && coinsNeeded_ == other.coinsNeeded_;
    }

private:
    ExceptionType(Case c, std::string message, int64_t coinsNeeded);
    Case case_;
    std::string message_;
    int64_t coinsNeeded_;
};

}  // namespace tethering
