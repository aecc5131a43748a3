/*
 * Sends one debug-info record to a fixed URL and reports the outcome through a completion. A
 * record without an id is refused with an exception, and one that is not due is answered with code
 * 0 before transmit returns. Otherwise the request is built and sent, and the answer arrives
 * through a callback that rewrites the message on success and passes other answers on unchanged.
 * The record and its row are not altered here, so marking them is left to the caller.
 */
#include "tools/debuginfo/DebugInfoTransmitter.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/DateFormatter.h"
#include "tools/debuginfo/DebugInfo.h"
#include "tools/transmission/HttpRequestBuilder.h"
#include "tools/transmission/NetworkRequests.h"
#include "tools/transmission/Transmittable.h"
#include "tools/vocabulary/ToolsExceptions.h"

namespace tools {

namespace {

ToolsExceptions debugInfoTransmitterFailure(const std::string& reason) {
    return ToolsExceptions(ToolsExceptions::DebugInfoTransmitter, reason);
}

std::shared_ptr<platform::ConsoleLogger> debugInfoTransmitterLog() { return platform::Console::logger("Tools"); }

// A status that is none of the known five becomes "nil", so the due check and the refusal message
// both have a text to work with.
std::string statusText(const DebugInfo& record) {
    auto status = record.thisStatus();
    return status ? rawValue(*status) : "nil";
}

}  // namespace

DebugInfoTransmitter::DebugInfoTransmitter(const std::optional<std::string>& withUrl) {
    // Only an absent URL is refused; an empty string is kept.
    if (!withUrl) throw debugInfoTransmitterFailure("url cannot be nil.");
    url_ = withUrl;
}

void DebugInfoTransmitter::transmit(const std::shared_ptr<DebugInfo>& thisDebugInfo, Completion completion) {
    if (!thisDebugInfo) throw debugInfoTransmitterFailure("debugInfo cannot be nil.");
    auto id = thisDebugInfo->thisId();
    if (!id) throw debugInfoTransmitterFailure("debugInfo must hold an id.");
    const std::string idText = std::to_string(*id);
    debugInfoTransmitterLog()->info("{}", "----> isTransmittable : DebugInfo id " + idText);

    if (!Transmittable::sharedInstance().isTransmittable(statusText(*thisDebugInfo), thisDebugInfo->thisAttempts(),
                                                         thisDebugInfo->thisNextAttempt())) {
        const std::string now =
            platform::DateFormatter("yyyy-MM-dd HH:mm:ss Z", platform::DateFormatter::Zone::utc).string(platform::Clock::nowSeconds());
        // Runs on the caller's stack, so the caller must be ready for an answer before transmit
        // returns. Now is written in UTC, while nextAttempt appears as stored, "0" when there is
        // none.
        completion(0, "DebugInfo id " + idText + " is not ready to be sent with a status of " + statusText(*thisDebugInfo) +
                          ". Now is " + now + ", nextAttempt is " + thisDebugInfo->thisNextAttempt() + ".");
        return;
    }

    debugInfoTransmitterLog()->info("{}", "---->Inside transmit(debugInfo, completion:(Int, String) -> Void)");
    try {
        auto request = HttpRequestBuilder::buildRequest(thisDebugInfo.get(), url_);
        // The callback holds a copy of this transmitter and shares ownership of the record, so
        // both outlive a caller that lets go before the answer. The request pointer is different:
        // it points into a local that ends with this try block.
        NetworkRequests::sendRequest(request ? &*request : nullptr,
                                     [self = *this, record = thisDebugInfo, completion](int code, const std::string& message) {
                                         // Only these two codes count as success; a 204, for
                                         // example, is logged as an error and passed on with its
                                         // own message.
                                         if (code == 200 || code == 201) {
                                             auto [resultCode, resultMessage] = self.process({code, message}, *record);
                                             completion(resultCode, resultMessage);
                                             return;
                                         }
                                         // Not begun at a stop is no failure.
                                         if (code != NetworkRequests::notStartedCode)
                                             debugInfoTransmitterLog()->info("{}", "---->ERROR DebugInfoTransmitter transmit(debugInfo) with result '" +
                                                                   std::to_string(code) + "' and message '" + message + "'");
                                         completion(code, message);
                                     });
    } catch (...) {
        const std::string error = ToolsExceptions::describe(std::current_exception());
        debugInfoTransmitterLog()->info("{}", "---->ERROR DebugInfoTransmitter transmit(debugInfo) " + error);
        throw debugInfoTransmitterFailure("Failed to transmit with error " + error);
    }
}

std::pair<int, std::string> DebugInfoTransmitter::process(std::pair<int, std::string> transmissionResult,
                                                          const DebugInfo& forDebugInfo) const {
    auto id = forDebugInfo.thisId();
    // Keeps the code but replaces the server's message with the id directly followed by the status
    // text: {201, "ok"} for id 12 becomes {201, "12sent"}.
    return {transmissionResult.first, (id ? std::to_string(*id) : std::string()) + rawValue(TransmissionStatus::sent)};
}

}  // namespace tools
