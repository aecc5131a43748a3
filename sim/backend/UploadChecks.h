#pragma once
#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/ReceivedRequest.h"

namespace sim {

// What the back end requires of each upload, read the way the application sends it. A refused
// upload gets a reason that names the field and never carries the upload's text.
class UploadChecks {
public:
    struct Checked {
        std::optional<nlohmann::json> value;  // what was read, when taken
        std::string reason;                   // why not, when refused
        int status = 400;                     // the answer to a refusal
    };

    // The trip form: its nine fields, "gz64events" and "extra_data" decoded. The value holds
    // "deviceTripId", "userId", "start", "end", "lastTripLatitude", "lastTripLongitude",
    // "tripTypeId", "trip" (the trip with its events in order) and "extraData" (the raw rows).
    static Checked trip(const ReceivedRequest& request, std::size_t maxInflatedBytes);
    // A status request: JSON {"trip_id": text} with a user token. The value is the trip id.
    static Checked tripStatus(const ReceivedRequest& request);
    // The envelope of an encrypted record: JSON with "event", "name", "secret", "user_id" and a
    // numeric "timestamp", sent as JSON with the application token (`appToken`, any when empty).
    static Checked recordEnvelope(const ReceivedRequest& request, const std::string& appToken);
    // The decrypted text of a record: a JSON object.
    static Checked recordPayload(const std::string& payload);
    // A debug-info record: its twelve members of fixed types and its "content" of texts.
    static Checked debugInfo(const ReceivedRequest& request);
    // A tag data row of the tethering collector: "metadata" with a text "seq", "data_packet" an
    // object, "raw_frame" a text.
    static Checked tagData(const ReceivedRequest& request);
};

}  // namespace sim
