#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tools/vocabulary/TransmissionStatus.h"

namespace tools {

class EncryptedEntity;

// Sends one encrypted record to the device-log endpoint with the application token and turns the
// answer into the record's next status: "sent", "rejected" for 4xx, "failed" (retry policy) else.
// 401, 403, 408, 425 and 429 refuse only for the moment (credentials of the moment, "try again
// later"): they fail the send under the retry policy like a 500 instead of rejecting the record.
// An accepted record whose "sent" change the store refuses is marked outside it
// (AcceptedEncryptedEntities), never sent again, and its answer is passed on as it came.
class EncryptedEntityTransmitter {
public:
    using Completion = std::function<void(int statusCode, const std::string& message)>;

    EncryptedEntityTransmitter() = default;
    // Throws EntityTransmitter for an absent URL or token.
    EncryptedEntityTransmitter(const std::optional<std::string>& url, const std::optional<std::string>& appToken);

    const std::optional<std::string>& thisUrl() const { return url_; }
    void setThisUrl(std::optional<std::string> value) { url_ = std::move(value); }

    // Marks the record "waiting" and starts the upload; the completion runs later on the main run
    // loop after the new status is written. A record that may not be sent now, or that carries no
    // secret, completes at once with code 0 and stays as it is; one a stop keeps from beginning
    // completes with NetworkRequests::notStartedCode and gets back the status it had. Throws
    // EntityTransmitter when the record is absent or the send cannot start (the completion is then
    // never called).
    void transmit(const std::shared_ptr<EncryptedEntity>& thisEncryptedEntity, Completion completion);
    void transmitEntity(const std::shared_ptr<EncryptedEntity>& thisEntity, Completion completion);

    // Records this process's back end refused for good (a 4xx that is no passing refusal).
    static std::size_t refusedCount();
    // Records this process gave up on after their last attempt failed.
    static std::size_t givenUpCount();
    static void resetForTests();

private:
    static std::pair<int, std::string> process(std::pair<int, std::string> transmissionResult,
                                               const std::shared_ptr<EncryptedEntity>& forEntity);
    static void update(const std::shared_ptr<EncryptedEntity>& encrypteEntity, std::optional<TransmissionStatus> withStatus);
    // A send that a stop kept from beginning: the stored status it had before, nothing else changed.
    static void restore(const std::shared_ptr<EncryptedEntity>& entity, const std::optional<std::string>& status);

    std::optional<std::string> url_;
    std::optional<std::string> appToken_;
};

}  // namespace tools
