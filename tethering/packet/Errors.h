#pragma once
#include <stdexcept>
#include <string>

// The error enumerations of the packet model, one error type per area. A catcher tells the
// areas apart by type and the cases by comparing with the named constants:
//     catch (const Errors::DataPacket& e) { if (e == Errors::DataPacket::wrongType) ... }
namespace tethering::Errors {

// Byte conversion.
class Convert : public std::runtime_error {
public:
    enum class Case { valueNonPossible };
    static const Convert valueNonPossible;

    explicit Convert(Case c);
    Case which() const { return case_; }
    bool operator==(const Convert& other) const { return case_ == other.case_; }

private:
    Case case_;
};

// The packet base.
class DataPacket : public std::runtime_error {
public:
    enum class Case { encodeBaseClass, decodeBaseClass, wrongType };
    static const DataPacket encodeBaseClass;
    static const DataPacket decodeBaseClass;
    static const DataPacket wrongType;

    explicit DataPacket(Case c);
    Case which() const { return case_; }
    bool operator==(const DataPacket& other) const { return case_ == other.case_; }

private:
    Case case_;
};

// The packet configuration.
class DataPacketConfiguration : public std::runtime_error {
public:
    enum class Case { packetNotExist };
    static const DataPacketConfiguration packetNotExist;

    explicit DataPacketConfiguration(Case c);
    Case which() const { return case_; }
    bool operator==(const DataPacketConfiguration& other) const { return case_ == other.case_; }

private:
    Case case_;
};

// The IMEI value.
class IMEI : public std::runtime_error {
public:
    enum class Case { bufferIsEmpty };
    static const IMEI bufferIsEmpty;

    explicit IMEI(Case c);
    Case which() const { return case_; }
    bool operator==(const IMEI& other) const { return case_ == other.case_; }

private:
    Case case_;
};

// A general state error; its message travels unchanged.
class Errors : public std::runtime_error {
public:
    enum class Case { illegalState };
    static Errors illegalState(const std::string& message);

    Case which() const { return case_; }
    const std::string& message() const { return message_; }
    bool operator==(const Errors& other) const { return case_ == other.case_ && message_ == other.message_; }

private:
    Errors(Case c, std::string message);
    Case case_;
    std::string message_;
};

}  // namespace tethering::Errors
