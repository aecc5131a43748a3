/*
 * Declares the packet with id 22 that carries firmware update commands and the answers to them. An
 * object holds one update code, three boolean options and a checksum number, reached through
 * getters and setters, and it overrides the DataPacket hooks for reading, writing, sizing and
 * describing a packet.
 */
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// Start, end or stop of a firmware update over the air, and the tag's answers to them.
class FotaManagement : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 22;
    // Answer bit: OR-ed onto a command code it gives the matching answer, so END (1) becomes
    // COMPLETED (0x81). Command codes have to stay below 0x80 to keep the two groups apart.
    static constexpr uint8_t FOTA_SOFTWARE_UPDATE_ACK = 0x80;
    static constexpr uint8_t FOTA_SOFTWARE_UPDATE_START = 0;
    static constexpr uint8_t FOTA_SOFTWARE_UPDATE_END = 1;
    static constexpr uint8_t FOTA_SOFTWARE_UPDATE_STOP = 2;
    static constexpr uint8_t FOTA_SOFTWARE_UPDATE_FAIL = 4;
    static constexpr uint8_t FOTA_SOFTWARE_UPDATE_RESTART = 5;
    static constexpr uint8_t FOTA_SOFTWARE_UPDATE_ACCEPTED = FOTA_SOFTWARE_UPDATE_START | FOTA_SOFTWARE_UPDATE_ACK;
    static constexpr uint8_t FOTA_SOFTWARE_UPDATE_COMPLETED = FOTA_SOFTWARE_UPDATE_END | FOTA_SOFTWARE_UPDATE_ACK;
    static constexpr uint8_t FOTA_SOFTWARE_UPDATE_STOPPED = FOTA_SOFTWARE_UPDATE_STOP | FOTA_SOFTWARE_UPDATE_ACK;
    static constexpr uint8_t FOTA_SOFTWARE_UPDATE_RESTART_ACCEPTED =
        FOTA_SOFTWARE_UPDATE_RESTART | FOTA_SOFTWARE_UPDATE_ACK;

    // The only constructor: the factory and the session both give the type.
    explicit FotaManagement(uint8_t pType);

    void decode(std::span<const uint8_t> payload) override;
    std::vector<uint8_t> encode() const override;
    int64_t getSizeDynamic() const override;
    std::string toString() const override;

    void setCrc32(int64_t crc32);
    int64_t getCrc32() const;
    void setLaunchBootLoader(bool launchBootLoader);
    void setRestoreAreaParam(bool restoreAreaParam);
    void setEraseAreaLog(bool eraseAreaLog);
    bool isLaunchBootLoader() const;
    bool isRestoreAreaParam() const;
    bool isEraseAreaLog() const;
    uint8_t getTypeFota() const;
    void setTypeFota(uint8_t type);

protected:
    void listFields(Fields& fields) const override;

private:
    // The masks are separate single bits, so they combine in one byte without overlap: 1 | 4 = 5.
    static constexpr uint8_t FOTA_LAUNCH_BOOT_LOADER_IMMEDIATLY_MASK = 1;
    static constexpr uint8_t FOTA_RESTORE_AREA_PARAM_LAUNCH_BOOT_LOADER_IMMEDIATLY_MASK = 2;
    static constexpr uint8_t FOTA_ERASE_AREA_LOG_IMMEDIATLY_MASK = 4;

    // The initial 0 equals FOTA_SOFTWARE_UPDATE_START, so a start cannot be told from an unset
    // code.
    uint8_t mbTypeFota = 0;
    bool molaunchBootLoader = false;
    bool morestoreAreaParam = false;
    bool moeraseAreaLog = false;
    // Signed 64 bits hold every unsigned 32-bit value without a sign change: 0xFFFFFFFF stays
    // 4294967295.
    int64_t micrc32 = 0;
};

}  // namespace tethering
