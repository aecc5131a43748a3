/*
 * Plays the tag's side of a Bluetooth session from a script. A write of the central enters at
 * didReceiveWrite, is read as one frame and goes to handle, which chooses the reaction by packet
 * id, type and payload size. Answers pass through send, which frames them and adds the scripted
 * faults, and then sendRaw, which cuts them into notifications. `granted_` gates everything but
 * the access exchange, and a log download moves on by one chunk for each matching acknowledgement.
 * A write that cannot be read or does not fit the current state is recorded with a reason.
 */
#include "sim/tag/ScriptedTag.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <stdexcept>
#include <variant>

#include "platform/bluetooth/GattCharacteristic.h"
#include "sim/tag/TagAccessKey.h"
#include "sim/tag/TagFrameReader.h"
#include "sim/tag/TagPacket.h"
#include "tethering/link/J6Application.h"
#include "tethering/link/J6Transport.h"
#include "tethering/packet/Packets.h"

namespace sim {

namespace {

using platform::BluetoothUUID;
using platform::GattCharacteristic;
using Bytes = std::vector<uint8_t>;

// The type fills the two low bits of the packet word, the id the bits above. Id 12 with SET is 12
// * 4 + 1 = 49, received as the bytes 31 00.
constexpr uint8_t GET = 0;
constexpr uint8_t SET = 1;
constexpr uint8_t STATUS = 2;

// Packet ids of the tag protocol that the tag answers or sends.
constexpr uint16_t kVersion = 2;
constexpr uint16_t kParameters = 8;
constexpr uint16_t kLogStart = 12;
constexpr uint16_t kLogAck = 13;
constexpr uint16_t kLogData = 14;
constexpr uint16_t kFotaManagement = 22;
constexpr uint16_t kBlockRequest = 23;
constexpr uint16_t kBlockData = 24;
constexpr uint16_t kAreaLog = 32;
constexpr uint16_t kAccessRequest = 37;
constexpr uint16_t kChallengeResponse = 38;

// Low byte first; bits above the sixteenth are dropped, so 0x12345 goes out as 45 23.
void putU16(Bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
// Low half first: 0x01020304 goes out as 04 03 02 01.
void putU32(Bytes& out, uint32_t v) {
    putU16(out, v);
    putU16(out, v >> 16);
}
// Reads two bytes without a bound check, so each caller has to know the size first.
uint16_t u16(const Bytes& b, std::size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

std::string hex(const Bytes& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        if (!out.empty()) out.push_back(' ');
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

// 180A and 2A29 are the standard Device Information service and its manufacturer name. The session
// itself runs over the second service, with one characteristic for each direction.
std::vector<platform::SimulatedPeripheral::Service> tagServices() {
    return {
        {BluetoothUUID("180A"), {{BluetoothUUID("2A29"), GattCharacteristic::read}}},
        {ScriptedTag::SERVICE_UUID,
         {{ScriptedTag::WRITE_UUID, GattCharacteristic::write | GattCharacteristic::writeWithoutResponse},
          {ScriptedTag::NOTIFY_UUID, GattCharacteristic::notify}}},
    };
}

}  // namespace

const BluetoothUUID ScriptedTag::SERVICE_UUID("F000BB00-0451-4000-B000-000000000000");
const BluetoothUUID ScriptedTag::WRITE_UUID("F000BB02-0451-4000-B000-000000000000");
const BluetoothUUID ScriptedTag::NOTIFY_UUID("F000BB04-0451-4000-B000-000000000000");

// The base class reads `script` before it is moved from. `sentAcked_` must read `script_`, not the
// emptied parameter, and for that `script_` has to stay declared before it in the class.
ScriptedTag::ScriptedTag(TagScript script)
    : SimulatedPeripheral("KVR" + script.macDigits, tagServices()), script_(std::move(script)), sentAcked_(script_.sentAcked) {
    if (script_.key.size() != 16) throw std::invalid_argument("the tag key has 16 bytes");
    setAdvertisedServices({SERVICE_UUID});
    // Records go whole; a chunk takes records while they fit.
    for (const auto& record : script_.logRecords) {
        // With chunkBytes 10 and records of 4, 4 and 6 bytes, the first two share a chunk of 8 and
        // the third, which would make 14, opens the next. A record longer than chunkBytes gets a
        // chunk to itself, uncut. Handles count up from 0.
        if (chunks_.empty() || chunks_.back().bytes.size() + record.size() > script_.chunkBytes)
            chunks_.push_back({static_cast<uint8_t>(chunks_.size()), {}});
        chunks_.back().bytes.insert(chunks_.back().bytes.end(), record.begin(), record.end());
    }
}

// True for a frame that is only held back as well, so it does not prove that anything was
// notified. An empty result of the layers gives false and is not recorded.
bool ScriptedTag::send(uint16_t id, uint8_t type, const std::vector<uint8_t>& payload) {
    auto packets = std::make_shared<tethering::Packets>();
    packets->addDataPacket(std::make_shared<TagPacket>(id, type, payload));
    tethering::J6Application message;
    tethering::J6Transport framing(false);
    // Both layers live on the stack and point at each other, so neither may be kept beyond this
    // call.
    message.setLowerProtocolLayer(&framing);
    framing.setUpperProtocolLayer(&message);
    message.setTransmittContent(packets);
    Bytes frame = message.transmitt().value_or(Bytes{});
    if (frame.empty()) return false;
    // exchange clears the flag as it reads it, so one frame is spoilt and no more. This comes
    // before the frame is recorded, so sentFrames() shows the spoilt byte.
    if (std::exchange(breakNextFrame_, false)) frame.back() ^= 0xFF;
    sent_.push_back(frame);
    Bytes out;
    for (const auto& fault : script_.frameFaults) {
        // `sent_` already holds this frame, so fault.frame counts from 1.
        if (fault.frame != sent_.size()) continue;
        if (fault.kind == TagScript::FrameFault::Kind::truncate) {
            // A frame of 21 bytes leaves its first 10 here. The whole frame still follows after
            // the loop, so the central gets the broken copy first and then the good one.
            out.insert(out.end(), frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(frame.size() / 2));
        } else {
            // A byte of the message inside the frame: the frame keeps its shape, its check fails.
            Bytes broken = frame;
            broken[broken.size() / 2] ^= 0x5A;
            out.insert(out.end(), broken.begin(), broken.end());
        }
    }
    out.insert(out.end(), frame.begin(), frame.end());
    // Comes after the faults, so broken copies are held back together with their frames.
    if (holding_) {
        held_.insert(held_.end(), out.begin(), out.end());
        return true;
    }
    return sendRaw(out);
}

bool ScriptedTag::release() {
    holding_ = false;
    // The bytes leave `held_` before they are sent: if sending fails they are not queued again.
    // Nothing held counts as success.
    const Bytes bytes = std::move(held_);
    held_.clear();
    return bytes.empty() || sendRaw(bytes);
}

bool ScriptedTag::sendRaw(const std::vector<uint8_t>& bytes) {
    std::size_t at = 0;
    for (std::size_t turn = 0; at < bytes.size(); ++turn) {
        // The slices are used in turn, starting at the first on every call: 45 bytes with slices
        // 20 and 10 leave as 20, 10 and 15. No slices, or a slice of 0, means all that is left at
        // once.
        std::size_t size = script_.slices.empty() ? bytes.size() : script_.slices[turn % script_.slices.size()];
        if (size == 0) size = bytes.size();
        size = std::min(size, bytes.size() - at);
        // A failure stops the run, but the slices before it have already gone out.
        if (!notify(NOTIFY_UUID, Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(at + size))))
            return false;
        at += size;
    }
    return true;
}

// Block 258 of bank 1 gives the payload 03 02 01 01 00 00: the block number low byte first, then
// the bank and two zero bytes.
bool ScriptedTag::requestFirmwareBlock(uint16_t block, uint8_t bank) {
    Bytes payload = {0x03};
    putU16(payload, block);
    payload.push_back(bank);
    putU16(payload, 0);
    return send(kBlockRequest, GET, payload);
}

void ScriptedTag::didDisconnect() {
    // A new link starts with the access check again; the log position stays.
    granted_ = false;
    // Log acknowledgements are refused from here until the central starts the log again.
    downloading_ = false;
}

// Nothing is carried over from one write to the next, so a frame has to arrive in a single write.
void ScriptedTag::didReceiveWrite(const BluetoothUUID& characteristic, const std::vector<uint8_t>& value) {
    if (characteristic != WRITE_UUID) return reject("write on " + characteristic.UUIDString());
    auto read = TagFrameReader::read(value);
    if (auto* why = std::get_if<std::string>(&read)) return reject(*why + ": " + hex(value));
    const auto& packet = std::get<Bytes>(read);
    // handle reads the two-byte packet word without a test of its own.
    if (packet.size() < 2) return reject("no packet word");
    // Recorded before it is handled, so received() also lists packets that are then refused or
    // left unanswered.
    received_.push_back(packet);
    handle(packet);
}

void ScriptedTag::handle(const Bytes& packet) {
    const uint16_t word = u16(packet, 0);
    // A word of 0x0094 is 148, which gives id 37 and type 0: the access request.
    const uint16_t id = word >> 2;
    const uint8_t type = word & 3;
    const std::size_t size = packet.size() - 2;
    auto refuse = [&] { reject("unexpected packet " + hex(packet)); };

    if (id == kAccessRequest && type == GET && size == 0) {
        // A new request takes back a grant already given until an answer passes again.
        granted_ = false;
        send(kAccessRequest, STATUS, Bytes(script_.challenge.begin(), script_.challenge.end()));
        return;
    }
    if (id == kChallengeResponse && type == SET && size == 4) {
        const Bytes answer(packet.begin() + 2, packet.end());
        // Assigned and not only set, so a wrong answer also ends an earlier grant.
        granted_ = answer == TagAccessKey::expectedResponse(script_.key, Bytes(script_.challenge.begin(), script_.challenge.end()));
        send(kChallengeResponse, STATUS, {granted_ ? script_.accessGranted : script_.accessRefused});
        return;
    }
    // The place of this line is the gate: the two access packets are handled above it, all others
    // below.
    if (!granted_) return reject("access not granted: " + hex(packet));

    if (id == kVersion && type == GET && size == 0) {
        const auto& v = script_.version;
        Bytes payload = {v.product, v.transport, v.application, v.label};
        putU32(payload, v.number);
        payload.push_back(v.bank);
        send(kVersion, STATUS, payload);
    } else if (id == kParameters && type == SET && size >= 6 && size == 6u + (u16(packet, 6) & 0xFF7F)) {
        // The condition tests size >= 6 before it reads the length at offset 6, and masks bit 7
        // out of that length. A length field of 0x0084 thus counts as 4, and the packet must carry
        // 6 + 4 = 10 bytes after its word.
        const uint16_t parameter = u16(packet, 2);
        // Looked up first, so writes of an ignored parameter use up no entry of the two lists
        // below.
        if (std::find(ignoredParameters_.begin(), ignoredParameters_.end(), parameter) != ignoredParameters_.end()) return;
        if (const auto skipped = std::find(skippedWrites_.begin(), skippedWrites_.end(), parameter); skipped != skippedWrites_.end()) {
            // Each unanswered write uses up one entry, so three entries leave three writes without
            // an answer.
            skippedWrites_.erase(skipped);
            return;
        }
        if (const auto broken = std::find(brokenAcks_.begin(), brokenAcks_.end(), parameter); broken != brokenAcks_.end()) {
            brokenAcks_.erase(broken);
            // The send just below consumes the flag, so the spoilt frame is this acknowledgement.
            breakNextFrame_ = true;
        }
        // The acknowledgement names the parameter and carries what was written.
        send(kParameters, STATUS, Bytes(packet.begin() + 2, packet.end()));
    } else if (id == kAreaLog && type == GET && size == 0) {
        // With 100 bytes acknowledged in the script and chunks of 40 and 30, the total is 170. It
        // builds on the script's figure because `sentAcked_` grows with each chunk and would count
        // those bytes twice; `sentAcked_` itself runs from 100 to 170.
        uint32_t logBytes = 0;
        for (const auto& chunk : chunks_) logBytes += static_cast<uint32_t>(chunk.bytes.size());
        Bytes payload;
        putU32(payload, script_.areaLogSize);
        putU32(payload, script_.sentAcked + logBytes);
        putU32(payload, sentAcked_);
        send(kAreaLog, STATUS, payload);
    } else if (id == kLogStart && type == SET && size == 0) {
        // `nextChunk_` is not reset: a start after a broken download sends the unacknowledged
        // chunk again.
        downloading_ = true;
        logComplete_ = false;
        sendChunk();
    } else if (id == kLogAck && type == SET && size == 3) {
        const std::size_t ackedSize = u16(packet, 3);
        const bool end = nextChunk_ >= chunks_.size();
        // The closing empty chunk has a handle too, the one after the last: with three chunks it
        // is acknowledged with handle 3 and size 0.
        const uint8_t expectedHandle = end ? static_cast<uint8_t>(chunks_.size()) : chunks_[nextChunk_].handle;
        const std::size_t expectedSize = end ? 0 : chunks_[nextChunk_].bytes.size();
        // Tested before any state changes, so a repeated acknowledgement of the chunk before does
        // not move the position.
        if (!downloading_ || packet[2] != expectedHandle || ackedSize != expectedSize) return refuse();
        if (end) {
            downloading_ = false;
            logComplete_ = true;
            return;
        }
        // Counted when acknowledged, not when sent, so a chunk sent twice counts once.
        sentAcked_ += static_cast<uint32_t>(expectedSize);
        ++nextChunk_;
        sendChunk();
    } else if (id == kBlockData && type == SET && size >= 6 && packet[2] == 0x83) {
        // The data starts at offset 8, which size >= 6 guarantees to be within the packet or at
        // its end; at exactly 6 the block is empty. A block received again replaces the earlier
        // one.
        blocks_[u16(packet, 3)] = Bytes(packet.begin() + 8, packet.end());
    } else if (id == kFotaManagement && type == SET && size == 6) {
        // Taken as it is; the test reads it from received().
    } else {
        refuse();
    }
}

// Leaves `nextChunk_` alone; only a matching acknowledgement moves it on.
void ScriptedTag::sendChunk() {
    // After the last chunk comes the empty one that ends the log.
    const bool end = nextChunk_ >= chunks_.size();
    const uint8_t handle = end ? static_cast<uint8_t>(chunks_.size()) : chunks_[nextChunk_].handle;
    // Chunks that follow this one: of three, the first reports 2 and the last 0. The field is one
    // byte, so 300 are reported as 255.
    const std::size_t left = end ? 0 : chunks_.size() - nextChunk_ - 1;
    Bytes payload = {handle, static_cast<uint8_t>(std::min<std::size_t>(left, 255))};
    const Bytes none;
    const Bytes& bytes = end ? none : chunks_[nextChunk_].bytes;
    putU16(payload, static_cast<uint32_t>(bytes.size()));
    payload.insert(payload.end(), bytes.begin(), bytes.end());
    send(kLogData, SET, payload);
}

}  // namespace sim
