#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/transmission/ResendQueue.h"

namespace tools {

class EncryptedEntityTransmitter;

// The encrypted records as a queue of the resend loop: the "failed" records, and the "local" ones
// whose send never began, in id order, each sent through the controller with the loop's own
// transmitter.
class EncryptedEntityResendQueue : public ResendQueue {
public:
    explicit EncryptedEntityResendQueue(std::shared_ptr<EncryptedEntityTransmitter> transmitter);
    std::optional<std::vector<Entry>> failedEntries() override;

    // The queue for the endpoint and token; throws EntityTransmitter as the transmitter does for
    // absent values.
    static std::shared_ptr<ResendQueue> make(const std::optional<std::string>& url, const std::optional<std::string>& appToken);

private:
    std::shared_ptr<EncryptedEntityTransmitter> transmitter_;
};

}  // namespace tools
