#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// The tag's report of a crash event: id, counters, kinematic index and scale factor.
class CrashNotification : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 28;
    static constexpr uint8_t CRASH_NOTIF_SCALE_FACTOR_MASK = 0x0F;

    CrashNotification();
    // Throws Errors::DataPacket::wrongType for a type other than 0, 1 or 2.
    explicit CrashNotification(uint8_t pType);

    void decode(std::span<const uint8_t> payload) override;
    // A status packet: the word, then the decode layout. All seven values must be set.
    std::vector<uint8_t> encode() const override;
    int64_t getSizeDynamic() const override;
    std::string toString() const override;

    uint8_t getCrashId() const;
    void setCrashId(uint8_t mbCrashId);
    uint8_t getCrashCounter() const;
    void setCrashCounter(uint8_t mbCrashCounter);
    uint8_t getMinicrashCounter() const;
    void setMinicrashCounter(uint8_t mbMinicrashCounter);
    uint8_t getSaturationCounter() const;
    void setSaturationCounter(uint8_t mbSaturationCounter);
    uint16_t getActivationCounter() const;
    void setActivationCounter(uint16_t msActivationCounter);
    uint16_t getKinematicIndex() const;
    void setKinematicIndex(uint16_t msKinematicIndex);
    uint8_t getScaleFactor() const;
    // Stored unmasked; the encoder masks it.
    void setScaleFactor(uint8_t mbScaleFactor);

protected:
    void listFields(Fields& fields) const override;

private:
    std::optional<uint8_t> mbCrashId;
    std::optional<uint8_t> mbCrashCounter;
    std::optional<uint8_t> mbMinicrashCounter;
    std::optional<uint8_t> mbSaturationCounter;
    std::optional<uint16_t> msActivationCounter;
    std::optional<uint16_t> msKinematicIndex;
    std::optional<uint8_t> mbScaleFactor;
    // Carried through unchanged.
    std::vector<uint8_t> mbSpare = std::vector<uint8_t>(5, 0);
};

}  // namespace tethering
