/*
 * Declares the reset packet, a pair of device code and operation code, with constants for both.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// Restart of a part of the tag, by software or by hardware.
class Reset : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 9;
    // Device codes: the parts count up from 0, while this one sits at the top of the byte range.
    static constexpr uint8_t RESET_DEVICE_OBU = 255;
    static constexpr uint8_t RESET_DEVICE_GPS = 0;
    static constexpr uint8_t RESET_DEVICE_GSM = 1;
    static constexpr uint8_t RESET_DEVICE_TRIAX = 2;
    static constexpr uint8_t RESET_DEVICE_NO_RESET_RAM = 3;
    static constexpr uint8_t RESET_VIRTUAL_DEVICE_SMS_CAP = 4;
    // Operation codes overlap the device codes: 0 is software here but GPS as a device, so the two
    // arguments must not be swapped.
    static constexpr uint8_t RESET_OPERATION_SW = 0;
    static constexpr uint8_t RESET_OPERATION_HW = 1;

    Reset();
    explicit Reset(uint8_t pType);

    void decode(std::span<const uint8_t> payload) override;
    std::vector<uint8_t> encode() const override;
    int64_t getSizeDynamic() const override;
    std::string toString() const override;

    // Absent until decoded or set.
    std::optional<uint8_t> getDevice() const;
    // Takes any byte without comparing it with the constants above.
    void setDevice(uint8_t mbDevice);
    std::optional<uint8_t> getOperation() const;
    void setOperation(uint8_t mbOperation);

protected:
    void listFields(Fields& fields) const override;

private:
    // Optional because 0 is a real code in both fields and so cannot stand for "not set".
    std::optional<uint8_t> mbDevice;
    std::optional<uint8_t> mbOperation;
};

}  // namespace tethering
