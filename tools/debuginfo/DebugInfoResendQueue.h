#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "tools/debuginfo/DebugInfoController.h"
#include "tools/transmission/ResendQueue.h"

namespace tools {

// The debug-info side of the resend loop: the stored "failed" records, each sent again through a
// controller for the debug-info endpoint. The answer decides the row before the record can be
// offered again: success removes it (or, when the store refuses, marks it accepted, and a marked
// record is never offered again), any failure goes through the retry policy, so a record is
// neither resent after success nor due again at once after a failure. A record in flight is not
// sent a second time meanwhile. Made and used on the thread of the loop (the main run loop, where
// the answers arrive).
class DebugInfoResendQueue : public ResendQueue, public std::enable_shared_from_this<DebugInfoResendQueue> {
public:
    // Throws ToolsExceptions as the transmitter and the controller do ("url cannot be nil.").
    static std::shared_ptr<ResendQueue> make(const std::optional<std::string>& url);

    std::optional<std::vector<Entry>> failedEntries() override;

    const std::shared_ptr<DebugInfoController>& controller() const { return controller_; }

private:
    explicit DebugInfoResendQueue(std::shared_ptr<DebugInfoController> controller) : controller_(std::move(controller)) {}
    void resend(const std::shared_ptr<DebugInfo>& record, Completion completion);

    std::shared_ptr<DebugInfoController> controller_;
    std::set<int64_t> inFlight_;
};

}  // namespace tools
