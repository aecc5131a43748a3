#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tools {

// What the resend loop needs of one upload queue (debug-info records, encrypted records): the
// records whose last upload failed, and a way to send each again through the queue's own
// controller and transmitter, which apply the retry policy and set the record's new status.
class ResendQueue {
public:
    using Completion = std::function<void(int statusCode, const std::string& message)>;

    struct Entry {
        std::string id;  // as the log lines show it
        int64_t attempts = 0;
        std::string nextAttempt;
        // Sends the record again, or calls the completion at once with 0 when it is not due yet.
        // Throws ToolsExceptions when it cannot send at all.
        std::function<void(Completion)> transmit;
    };

    virtual ~ResendQueue() = default;
    // The failed records in store order; absent when there is none. Throws ToolsExceptions on a
    // store failure.
    virtual std::optional<std::vector<Entry>> failedEntries() = 0;
};

}  // namespace tools
