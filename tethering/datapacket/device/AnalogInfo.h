#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// The tag's analog readings (voltages and temperature): of the payload only the temperature byte is read; the voltages are
// filled through their setters.
class AnalogInfo : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 41;

    AnalogInfo();
    explicit AnalogInfo(uint8_t pType);

    // The getters throw the packet error while their field is not stored.
    float getVBattExt() const;
    float getVBattInt() const;
    uint8_t getTemperature() const;
    void setVBattExt(float value) { VBattExt = value; }
    void setVBattInt(float value) { VBattInt = value; }
    void setTemperature(uint8_t value) { temperature = value; }

    void decode(std::span<const uint8_t> payload) override;
    std::vector<uint8_t> encode() const override;
    std::string toString() const override;

protected:
    void listFields(Fields& fields) const override;

private:
    std::optional<float> VBattExt;
    std::optional<float> VBattInt;
    std::optional<uint8_t> temperature;  // as the tag sends it, unconverted
};

}  // namespace tethering
