#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/bluetooth/BluetoothUUID.h"
#include "platform/bluetooth/SimulatedPeripheral.h"
#include "sim/tag/TagScript.h"

namespace sim {

// An in-car tag on the in-memory Bluetooth link, playing the tag's side of a session from its
// script: the access challenge and the check of the answer with its key, the version report,
// the acknowledgement of every parameter write, the log area, the log in chunks until an empty
// one is acknowledged, and firmware block requests. It reads each write of the central as one
// frame (TagFrameReader) and answers with frames built by the project's message and framing
// layers, notified in the slices the script gives. Until the access check passes it answers
// nothing but the access request. Runs on the main loop.
class ScriptedTag : public platform::SimulatedPeripheral {
public:
    static const platform::BluetoothUUID SERVICE_UUID;
    static const platform::BluetoothUUID WRITE_UUID;
    static const platform::BluetoothUUID NOTIFY_UUID;

    // Throws std::invalid_argument for a key that is not 16 bytes.
    explicit ScriptedTag(TagScript script);

    const TagScript& script() const { return script_; }
    // Sizes of the notifications from now on (see TagScript::slices).
    void setSlices(std::vector<std::size_t> slices) { script_.slices = std::move(slices); }
    // Every packet read from the central's writes, word first, in order.
    const std::vector<std::vector<uint8_t>>& received() const { return received_; }
    // Every write refused, with the reason.
    const std::vector<std::string>& rejected() const { return rejected_; }
    // Every frame sent, whole, in order (the broken copies of frame faults are not frames of it).
    const std::vector<std::vector<uint8_t>>& sentFrames() const { return sent_; }
    bool isAccessGranted() const { return granted_; }
    // The empty chunk that ends the log was acknowledged.
    bool isLogComplete() const { return logComplete_; }
    uint32_t sentAcked() const { return sentAcked_; }
    // Block data received, by block number.
    const std::map<uint16_t, std::vector<uint8_t>>& firmwareBlocks() const { return blocks_; }

    // Sends one packet of the tag; false when no central listens.
    bool send(uint16_t id, uint8_t type, const std::vector<uint8_t>& payload);
    // Notifies bytes as they are (noise, broken frames), sliced like frames.
    bool sendRaw(const std::vector<uint8_t>& bytes);
    // Frames sent while held wait and leave together at release, as one run of bytes that the
    // slices cut across frame boundaries.
    void hold() { holding_ = true; }
    bool release();
    bool requestFirmwareBlock(uint16_t block, uint8_t bank = 0);
    // Its next acknowledgement of the parameter goes out with a wrong trailer, which the phone
    // drops.
    void breakNextAcknowledgementOf(uint16_t parameter) { brokenAcks_.push_back(parameter); }
    // It never acknowledges writes of the parameter.
    void ignoreWritesOf(uint16_t parameter) { ignoredParameters_.push_back(parameter); }
    // It leaves the next `times` writes of the parameter unacknowledged, then answers again.
    void ignoreNextWritesOf(uint16_t parameter, std::size_t times) { skippedWrites_.insert(skippedWrites_.end(), times, parameter); }

protected:
    void didDisconnect() override;
    void didReceiveWrite(const platform::BluetoothUUID& characteristic, const std::vector<uint8_t>& value) override;

private:
    struct Chunk {
        uint8_t handle;
        std::vector<uint8_t> bytes;
    };
    void handle(const std::vector<uint8_t>& packet);
    void sendChunk();
    void reject(const std::string& why) { rejected_.push_back(why); }

    TagScript script_;
    std::vector<Chunk> chunks_;
    std::size_t nextChunk_ = 0;
    bool downloading_ = false;
    bool holding_ = false;
    std::vector<uint8_t> held_;
    bool granted_ = false;
    bool logComplete_ = false;
    uint32_t sentAcked_ = 0;
    std::vector<std::vector<uint8_t>> received_;
    std::vector<std::string> rejected_;
    std::vector<std::vector<uint8_t>> sent_;
    std::map<uint16_t, std::vector<uint8_t>> blocks_;
    std::vector<uint16_t> brokenAcks_;
    std::vector<uint16_t> ignoredParameters_;
    std::vector<uint16_t> skippedWrites_;
    bool breakNextFrame_ = false;
};

}  // namespace sim
