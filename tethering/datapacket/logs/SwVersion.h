#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// The tag's firmware version; the session keeps the label byte as the tag's version.
class SwVersion : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 2;

    // Codes of the tag's products, firmware labels and banks; kept for reference, nothing reads them.
    struct SwVersionStruct {
        static constexpr uint8_t SW_VERSION_PRODUCT_0 = 0;
        static constexpr uint8_t SW_VERSION_PRODUCT_1 = 1;
        static constexpr uint8_t SW_VERSION_PRODUCT_2 = 2;
        static constexpr uint8_t SW_VERSION_PRODUCT_3 = 3;
        static constexpr uint8_t SW_VERSION_PRODUCT_4 = 4;
        static constexpr uint8_t SW_VERSION_FW_LABEL_R = 27;
        static constexpr uint8_t SW_VERSION_FW_LABEL_X = 33;
        static constexpr uint8_t SW_VERSION_FW_LABEL_I = 18;
        static constexpr uint8_t SW_VERSION_FW_LABEL_M = 22;
        static constexpr uint8_t SW_VERSION_FW_LABEL_A = 10;
        static constexpr uint8_t SW_VERSION_FW_LABEL_T = 29;
        static constexpr uint8_t SW_VERSION_FW_BANK_0 = 0;
        static constexpr uint8_t SW_VERSION_FW_BANK_1 = 1;
    };

    SwVersion();
    explicit SwVersion(uint8_t pType);

    void decode(std::span<const uint8_t> payload) override;
    std::vector<uint8_t> encode() const override;
    int64_t getSizeDynamic() const override;
    std::string toString() const override;

    uint8_t getProduct() const;
    uint8_t getTransport() const;
    uint8_t getApplication() const;
    uint8_t getLabel() const;
    int64_t getVer() const;
    uint8_t getBank() const;
    void etBank(uint8_t bank);  // spelled as the tag protocol's library spells it

protected:
    void listFields(Fields& fields) const override;

private:
    void setProduct(uint8_t value);
    void setTransport(uint8_t value);
    void setApplication(uint8_t value);
    void setLabel(uint8_t value);
    void setVer(int64_t value);

    uint8_t product = 0;
    uint8_t transport = 0;
    uint8_t application = 0;
    uint8_t label = 0;
    int64_t ver = 0;
    uint8_t bank = 0;
};

}  // namespace tethering
