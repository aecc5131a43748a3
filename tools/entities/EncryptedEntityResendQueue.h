#pragma once
#include <memory>
#include <optional>
#include <vector>

#include "tools/transmission/ResendQueue.h"

namespace tools {

class EncryptedEntityTransmitter;

// The encrypted records as a queue of the resend loop: the "failed" records in id order, each
// sent again through the controller with the loop's own transmitter.
class EncryptedEntityResendQueue : public ResendQueue {
public:
    explicit EncryptedEntityResendQueue(std::shared_ptr<EncryptedEntityTransmitter> transmitter);
    std::optional<std::vector<Entry>> failedEntries() override;

    // Makes the resend loop build this queue from its URL and token.
    static void install();

private:
    std::shared_ptr<EncryptedEntityTransmitter> transmitter_;
};

}  // namespace tools
