#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tools {

class DebugInfo;

// Sends one debug-info record as an unencrypted JSON POST to the debug-info endpoint (https, or
// plain http to loopback, verification on) when the retry policy allows it now. It never changes
// the record or the store: the caller marks the record from the completion's answer.
class DebugInfoTransmitter {
public:
    using Completion = std::function<void(int statusCode, const std::string& message)>;

    DebugInfoTransmitter() = default;
    // Throws DebugInfoTransmitter "url cannot be nil." for an absent URL; any text is kept as given.
    explicit DebugInfoTransmitter(const std::optional<std::string>& withUrl);

    // The empty text when there is none.
    std::string thisUrl() const { return url_.value_or(""); }
    void setThisUrl(std::optional<std::string> value) { url_ = std::move(value); }

    // A record that is not due yet gets (0, not-ready message) at once, before this returns.
    // Otherwise the request leaves and the completion gets, on the main run loop, the answer's code
    // with "<id>sent" for 200 and 201, or the send's own code and message. Throws (and never calls
    // the completion) for an absent record or one without id, and when the request cannot be
    // built or sent.
    void transmit(const std::shared_ptr<DebugInfo>& thisDebugInfo, Completion completion);

    // The completion's values after a 200 or 201 answer: the code and the id followed by "sent".
    std::pair<int, std::string> process(std::pair<int, std::string> transmissionResult, const DebugInfo& forDebugInfo) const;

private:
    std::optional<std::string> url_;
};

}  // namespace tools
