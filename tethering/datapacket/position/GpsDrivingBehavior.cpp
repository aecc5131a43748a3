/*
 * Decodes a driving event of nine bytes into a cause, a value and a three-axis mean acceleration,
 * and offers them as text and as a dictionary. Both constructors create the mean item, and decode
 * refills that same item, so a pointer obtained from getAccelerationsMean shows the values of the
 * latest decode.
 */
#include "tethering/datapacket/position/GpsDrivingBehavior.h"

#include "tethering/datapacket/position/PacketValue.h"
#include "tethering/packet/FieldReader.h"
#include <nlohmann/json.hpp>

namespace tethering {

GpsDrivingBehavior::GpsDrivingBehavior() {
    setID(MY_ID);
    accelerationMean = std::make_shared<CrashSampleDataItem>();
}

GpsDrivingBehavior::GpsDrivingBehavior(uint8_t pType) {
    setID(MY_ID);
    setType(pType);
    accelerationMean = std::make_shared<CrashSampleDataItem>();
}

std::string GpsDrivingBehavior::className() const { return "GpsDrivingBehavior"; }

void GpsDrivingBehavior::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_STATUS) throwException();
    FieldReader reader(payload, *this);
    // One cause byte, two value bytes and three 16-bit axes add up to 9. Everything is read into
    // locals before the first member changes.
    reader.require(9);
    const uint8_t cause = reader.u8();
    const uint16_t value = reader.u16();
    std::vector<uint16_t> mean;
    for (int axis = 0; axis < 3; ++axis) mean.push_back(reader.u16());
    mbCause = cause;
    mlValue = value;
    // setAccelerationsMean accepts null, so the item may be missing here. When it exists it is
    // refilled in place, which also changes an object that a caller handed in.
    if (!accelerationMean) accelerationMean = std::make_shared<CrashSampleDataItem>();
    accelerationMean->setData(mean);
}

int64_t GpsDrivingBehavior::getSizeDynamic() const { return 0; }

// The mean appears as type name and address, not as its axis readings; a null item prints as nil.
std::string GpsDrivingBehavior::toString() const {
    const std::string mean =
        accelerationMean
            ? "Optional(" + PacketValue::objectDescription("CrashSampleDataItem", accelerationMean.get()) + ")"
            : std::string("nil");
    return "GPSDrivingBehavior [Cause=" + std::to_string(mbCause) + "  Value=" + std::to_string(mlValue) +
           " Accelerations Mean=" + mean + "]";
}

// The mean acceleration is not part of this dictionary; it is reached through getAccelerationsMean
// or listFields. The calls name DataPacket because this class has a setValue of its own that sets
// the event value.
std::optional<tools::Serializable::Dictionary> GpsDrivingBehavior::toDictionaryPayLoad() const {
    Dictionary dictionary = Dictionary::object();
    DataPacket::setValue(dictionary, Value(mbCause), "cause");
    DataPacket::setValue(dictionary, Value(mlValue), "value");
    DataPacket::setValue(dictionary, Value(getDataPacket()), "dataPacket");
    DataPacket::setValue(dictionary, Value(getID()), "id");
    DataPacket::setValue(dictionary, Value(getType()), "type");
    return dictionary;
}

void GpsDrivingBehavior::setAccelerationsMean(std::shared_ptr<CrashSampleDataItem> accelerations) {
    accelerationMean = std::move(accelerations);
}

void GpsDrivingBehavior::listFields(Fields& fields) const {
    fields.forClass<GpsDrivingBehavior>()
        .add("GPS_DRV_BEHAV_CAUSE_GPS_ACC_DEC", GPS_DRV_BEHAV_CAUSE_GPS_ACC_DEC)
        .add("GPS_DRV_BEHAV_HEADING", GPS_DRV_BEHAV_HEADING)
        .add("GPS_DRV_BEHAV_G_ACC_DEC", GPS_DRV_BEHAV_G_ACC_DEC)
        .add("GPS_DRV_BEHAV_O_ACC", GPS_DRV_BEHAV_O_ACC)
        .add("mbCause", mbCause)
        .add("mlValue", mlValue)
        .add("accelerationMean", accelerationMean);
}

}  // namespace tethering
