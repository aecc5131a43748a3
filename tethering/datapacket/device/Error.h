#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// The tag's error report: the packet id it concerns and an error code. The phone only reads it.
class Error : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 3;
    static constexpr uint16_t ERROR_NONE = 0;
    static constexpr uint16_t ERROR_OBU_LOCKED = 1;
    static constexpr uint16_t ERROR_WRONG_PASSWORD = 2;
    static constexpr uint16_t ERROR_WRONG_PARAMETER = 3;
    static constexpr uint16_t ERROR_WRONG_ID_PARAMETER = 4;
    static constexpr uint16_t ERROR_TYPE_DP_UNKNOWN = 5;
    static constexpr uint16_t ERROR_SOFTWARE_UPDATE_CRC_FAILED = 6;
    static constexpr uint16_t ERROR_AREA_LOG_DATA_FLASH_ERASE_FAILED = 7;
    static constexpr uint16_t ERROR_PARAMETERS_DATA_FLASH_ERASE_FAILED = 8;
    static constexpr uint16_t ERROR_AREA_FOR_SOFTWARE_UPDATE_ERASE_FAILED = 9;
    static constexpr uint16_t ERROR_SET_OPERATION_NOT_POSSIBLE = 10;
    static constexpr uint16_t ERROR_GET_OPERATION_NOT_POSSIBLE = 11;
    static constexpr uint16_t ERROR_STATUS_OPERATION_NOT_POSSIBLE = 12;
    static constexpr uint16_t ERROR_WRONG_MESSAGE_SIZE = 13;
    static constexpr uint16_t ERROR_FOTA_BLOCK_WRITE_FAILED = 14;
    static constexpr uint16_t ERROR_FOTA_BLOCK_WRITE_READ_BACK_FAILED = 15;
    static constexpr uint16_t ERROR_SERVICE_TEMPORARILY_UNAVAILABLE = 16;

    Error();
    explicit Error(uint8_t pType);

    // The getters throw the packet error while their field is not stored.
    uint16_t getErrPktID() const;
    void setErrPktID(uint16_t value) { msErrPktID = value; }
    uint16_t getErrCode() const;
    void setErrCode(uint16_t value) { msErrCode = value; }

    void decode(std::span<const uint8_t> payload) override;
    // Always refused: the phone never sends an error report.
    std::vector<uint8_t> encode() const override;
    std::string toString() const override;

protected:
    void listFields(Fields& fields) const override;

private:
    std::optional<uint16_t> msErrPktID;
    std::optional<uint16_t> msErrCode;  // any value is kept, also above the listed codes
};

}  // namespace tethering
