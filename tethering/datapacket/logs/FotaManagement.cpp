/*
 * Steers a firmware update: set packets carry the start, stop or end operation to the tag, and
 * status packets bring its answer code back. Operation and answer share mbTypeFota, so decoding an
 * answer overwrites the operation and setTypeFota() is needed before the next encode. The flags
 * and the checksum count only for the end operation.
 */
#include "tethering/datapacket/logs/FotaManagement.h"

#include "tethering/packet/FieldWriter.h"

namespace tethering {

FotaManagement::FotaManagement(uint8_t pType) {
    setID(MY_ID);
    setType(pType);
}

// Problems are only reported: the tag's answer code is kept whatever it is.
void FotaManagement::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_STATUS) throwException();
    if (payload.empty()) {
        throwException();
        // Without this return the next line would read the first byte of an empty span; the
        // earlier code stays stored.
        return;
    }
    mbTypeFota = payload[0];
    // The code is already stored, so an unknown answer can still be read with getTypeFota() after
    // the report. Bytes after the first are ignored.
    if (mbTypeFota != FOTA_SOFTWARE_UPDATE_ACCEPTED && mbTypeFota != FOTA_SOFTWARE_UPDATE_COMPLETED &&
        mbTypeFota != FOTA_SOFTWARE_UPDATE_STOPPED && mbTypeFota != FOTA_SOFTWARE_UPDATE_FAIL)
        throwException("Fota type not valid=" + std::to_string(mbTypeFota));
}

// Always 8 bytes; an unexpected type or operation is reported and still encoded.
std::vector<uint8_t> FotaManagement::encode() const {
    if (getType() != DP_TYPE_SET) throwException();
    // Flags and checksum start at zero and stay so for start and stop, even if their setters were
    // called.
    uint8_t flags = 0;
    uint32_t crc = 0;
    if (mbTypeFota == FOTA_SOFTWARE_UPDATE_END) {
        // Each option adds its own mask, so any combination fits in the one flags byte.
        if (molaunchBootLoader) flags |= FOTA_LAUNCH_BOOT_LOADER_IMMEDIATLY_MASK;
        if (morestoreAreaParam) flags |= FOTA_RESTORE_AREA_PARAM_LAUNCH_BOOT_LOADER_IMMEDIATLY_MASK;
        if (moeraseAreaLog) flags |= FOTA_ERASE_AREA_LOG_IMMEDIATLY_MASK;
        crc = static_cast<uint32_t>(micrc32);  // only the low 32 bits travel
    } else if (mbTypeFota != FOTA_SOFTWARE_UPDATE_START && mbTypeFota != FOTA_SOFTWARE_UPDATE_STOP) {
        // An unknown operation still goes out with its own code, followed by zero flags and a zero
        // checksum.
        throwException();
    }
    // The length is the same for each operation: 2 for the packet word, 1 for the operation, 1 for
    // the flags and 4 for the checksum.
    return FieldWriter(*this).u8(mbTypeFota).u8(flags).u32(crc).take();
}

int64_t FotaManagement::getSizeDynamic() const { return 0; }

std::string FotaManagement::toString() const {
    // Spells the value out, since to_string on a bool would print 1 or 0.
    auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
    return " [typeFota= " + std::to_string(mbTypeFota) + " launchBootLoader= " + flag(molaunchBootLoader) +
           " restoreAreaParam= " + flag(morestoreAreaParam) + "  eraseAreaLog= " + flag(moeraseAreaLog) +
           " crc32= " + std::to_string(micrc32) + "]";
}

// Kept in 64 bits and cut only when encoded: 4294967301 prints in full but travels as 5.
void FotaManagement::setCrc32(int64_t crc32) { micrc32 = crc32; }
int64_t FotaManagement::getCrc32() const { return micrc32; }
void FotaManagement::setLaunchBootLoader(bool value) { molaunchBootLoader = value; }
void FotaManagement::setRestoreAreaParam(bool value) { morestoreAreaParam = value; }
void FotaManagement::setEraseAreaLog(bool value) { moeraseAreaLog = value; }
bool FotaManagement::isLaunchBootLoader() const { return molaunchBootLoader; }
bool FotaManagement::isRestoreAreaParam() const { return morestoreAreaParam; }
bool FotaManagement::isEraseAreaLog() const { return moeraseAreaLog; }
uint8_t FotaManagement::getTypeFota() const { return mbTypeFota; }
void FotaManagement::setTypeFota(uint8_t type) { mbTypeFota = type; }

void FotaManagement::listFields(Fields& fields) const {
    fields.forClass<FotaManagement>()
        .add("mbTypeFota", mbTypeFota)
        .add("molaunchBootLoader", molaunchBootLoader)
        .add("morestoreAreaParam", morestoreAreaParam)
        .add("moeraseAreaLog", moeraseAreaLog)
        .add("micrc32", micrc32);
}

}  // namespace tethering
