#pragma once
#include <any>
#include <cstdint>
#include <optional>
#include <vector>

namespace tethering {

// One layer of the tag link stack. Layers link to the layer above and below without owning them:
// whoever builds the stack owns every layer for as long as it is used. A layer's receive takes
// bytes from below and gives what it and the layers above made of them (an empty std::any when
// nothing was decoded); transmitt gives the bytes it sends down.
class ProtocolLayer {
public:
    ProtocolLayer() = default;
    virtual ~ProtocolLayer() = default;
    ProtocolLayer(const ProtocolLayer&) = delete;
    ProtocolLayer& operator=(const ProtocolLayer&) = delete;

    virtual void setUpperProtocolLayer(ProtocolLayer* pProtocolLayer) { mUpperProtocolLayer = pProtocolLayer; }
    virtual ProtocolLayer* getUpperProtocolLayer() const { return mUpperProtocolLayer; }
    virtual void setLowerProtocolLayer(ProtocolLayer* pProtocolLayer) { mLowerProtocolLayer = pProtocolLayer; }
    // Null on a layer without a lower link.
    virtual ProtocolLayer* getLowerProtocolLayer() const { return mLowerProtocolLayer; }
    // 0 while no version was recorded.
    virtual uint8_t getVersion() const { return mVersion.value_or(0); }

    // The base gives a present but empty list (std::vector<std::any>).
    virtual std::any receive(const std::vector<uint8_t>& pDataReceived);
    // The base sends nothing.
    virtual std::optional<std::vector<uint8_t>> transmitt();

protected:
    ProtocolLayer* mUpperProtocolLayer = nullptr;
    ProtocolLayer* mLowerProtocolLayer = nullptr;
    std::optional<uint8_t> mVersion;
};

}  // namespace tethering
