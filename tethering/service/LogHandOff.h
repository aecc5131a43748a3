#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tethering/model/J6Data.h"

namespace tethering {

class TetheringService;

// Hands one downloaded log chunk of the current connection to the encrypted record queue: the
// packet's JSON and its frame text wrapped in the upload document with the tag's and the user's
// identity, encrypted and stored, then every waiting record sent to the device-log endpoint.
class LogHandOff {
public:
    // What became of the chunk; the session acknowledges it to the tag only when it is safe.
    enum class Outcome {
        stored,          // the queue holds it
        nothingToStore,  // the document came out empty
        storeFailed,     // the queue did not take it: the tag must keep it
    };
    struct Result {
        Outcome outcome;
        J6Data record;  // built from the call, never stored
        bool acknowledge() const { return outcome != Outcome::storeFailed; }
    };

    explicit LogHandOff(TetheringService& facade) : facade_(facade) {}

    Result saveLogData(double fetch_timestamp, const std::string& version, const std::string& raw, int64_t flag,
                       double send_timestamp, const std::string& frame = "");
    // `frame`: the packet's JSON text (becomes "data_packet"); `raw`: the frame text (becomes
    // "raw_frame"). "Error" when the packet text is no JSON object; empty when it cannot be written.
    std::string getJSONPacketToSaveInDb(double timestamp, const std::string& frame, const std::string& raw);
    static std::optional<nlohmann::json> toDictionnary(const std::string& json);

private:
    TetheringService& facade_;
};

}  // namespace tethering
