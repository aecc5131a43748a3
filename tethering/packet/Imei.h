#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/serialization/Serializable.h"

namespace tethering {

// The tag's IMEI in its three forms: plain digits, the system form (an odd-length text gets the
// filler "F") and the 8-byte wire form (two characters to a byte, the first in the high half).
class Imei : public tools::Serializable {
public:
    Imei() = default;
    // Throws Errors::IMEI::bufferIsEmpty for an empty list.
    explicit Imei(const std::vector<uint8_t>& pbImei);
    explicit Imei(const std::optional<std::string>& sImei);

    // The system form without a final upper-case filler "F".
    virtual std::string getImeiNotEncoded() const;
    // The system form; empty when no text was stored.
    virtual std::string getImei() const;
    virtual void setImeiNotEncoded(const std::string& pImei);
    virtual void setImei(const std::string& pImei);
    // At most the first 8 bytes; empty when the text holds a character that is no hex digit.
    virtual std::vector<uint8_t> getImeiBinary() const;
    // Throws Errors::IMEI::bufferIsEmpty for an empty list and keeps the stored text.
    virtual void setImeiBinary(const std::vector<uint8_t>& pbImei);
    virtual std::string toSystemImei(const std::optional<std::string>& sImei) const;
    virtual bool isValid() const;
    // True when the text holds a run of 15 decimal digits anywhere; no check digit.
    virtual bool isValid(const std::optional<std::string>& pImei) const;
    virtual std::string toString() const;

protected:
    void listFields(Fields& fields) const override;

private:
    std::optional<std::string> imei;
};

}  // namespace tethering
