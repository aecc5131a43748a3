/*
 * Cuts a raw byte stream into acceleration readings and keeps them in stream order. The
 * constructor and setCrashDataStream share one path, and a later call adds to the readings already
 * held instead of replacing them.
 */
#include "tethering/datapacket/position/CrashSamples.h"

#include "tools/math/Convert.h"

namespace tethering {

CrashSamples::CrashSamples(std::span<const uint8_t> sampleBuffer) { setCrashDataStream(sampleBuffer); }

void CrashSamples::setCrashDataStream(std::span<const uint8_t> sampleBuffer) {
    const std::size_t axes = static_cast<std::size_t>(CrashSampleDataItem::sharedInstance().MAX_NUM_ACCELERATION_AXIS);
    const std::size_t sampleSize = axes * 2;
    // The length is checked before anything is appended, so a bad stream leaves crashData as it
    // was. With three axes a sample is 6 bytes: 12 bytes give readings starting at 0 and 6, while
    // 14 leave a remainder of 2 and add nothing.
    if (sampleBuffer.size() % sampleSize != 0) return;
    for (std::size_t i = 0; i < sampleBuffer.size(); i += sampleSize) {
        auto item = std::make_shared<CrashSampleDataItem>();
        std::vector<uint16_t> values;
        for (std::size_t axis = 0; axis < axes; ++axis)
            values.push_back(tools::Convert::toShort(sampleBuffer, static_cast<int64_t>(i + axis * 2)));
        item->setData(values);
        crashData.push_back(std::move(item));
    }
}

std::string CrashSamples::toString() const {
    std::string text = "CrashSamples [\n";
    for (std::size_t k = 0; k < crashData.size(); ++k) {
        // getCrashData hands out the vector itself, so a caller can put a null entry in it; such
        // an entry prints as empty text but keeps its index.
        const std::string item = crashData[k] ? crashData[k]->toString() : std::string();
        text += std::to_string(k) + " :\t " + item + " \n";
    }
    return text + "]";
}

void CrashSamples::listFields(Fields& fields) const { fields.forClass<CrashSamples>().add("crashData", crashData); }

}  // namespace tethering
