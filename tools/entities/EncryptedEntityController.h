#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tools {

class EncryptedEntity;
class EncryptedEntityTransmitter;
class SecurityManager;

// The facade of the encrypted record queue: saves payloads as encrypted "local" records, counts,
// fetches and sends them, resends failed ones, sets statuses and rewrites payloads. It keeps no
// record state: every operation goes to the record store of the calling thread. Errors are
// ToolsExceptions.
//
// A drain (count, next, transmit until the count is 0 or a send completes at once) sends the
// records that can go now, lowest id first: "local" ones and "failed" ones whose retry time has
// come, each with its wrapped secret. A record that cannot go (no secret) is left where it is and
// does not stop the drain before the records behind it.
class EncryptedEntityController {
public:
    using Completion = std::function<void(int statusCode, const std::string& message)>;

    // Both are shared with the connection that made them; absent ones are refused.
    EncryptedEntityController(std::shared_ptr<SecurityManager> securityManager,
                              std::shared_ptr<EncryptedEntityTransmitter> entityTransmitter);

    void initSecurityManager(const std::optional<std::string>& withUserId, const std::optional<std::string>& andPublicKey);
    bool isReady() const;

    // The new record's id.
    int32_t save(const std::optional<std::string>& thisData);
    void update(std::optional<int32_t> thisRecordId, const std::optional<std::string>& withThisData);
    void setStatus(const std::shared_ptr<EncryptedEntity>& forThisEncryptedEntity, const std::optional<std::string>& withStatus);

    void clearAllEncryptedEntities();
    std::shared_ptr<EncryptedEntity> getEncryptedEntity(std::optional<int32_t> withId);
    // The record with the lowest id among those that can go now; null when none can.
    std::shared_ptr<EncryptedEntity> getNextEntityToTransmit();
    std::shared_ptr<EncryptedEntity> getNextFailedEncryptedEntityTransmission();
    // The records that can go now.
    int64_t getNumberOfEntitiesToSend();
    int64_t getNumberOfFailedEntitiesToResend();

    void transmit(const std::shared_ptr<EncryptedEntity>& entity, Completion completion);
    bool transmitNextFailedEncryptedEntity(Completion completion);
    static bool transmitNextFailedEncryptedEntity(const std::shared_ptr<EncryptedEntityTransmitter>& withEntityTransmitter,
                                                  Completion completion);
    static void transmit(const std::shared_ptr<EncryptedEntity>& thisEntity,
                         const std::shared_ptr<EncryptedEntityTransmitter>& withEntityTransmitter, Completion completion);

private:
    int32_t save(const std::string& thisData, int32_t withParentId);
    void update(int32_t thisRecordId, const std::string& withThisData, int32_t withParentId);
    static void send(const std::shared_ptr<EncryptedEntity>& entity, EncryptedEntityTransmitter& transmitter,
                     Completion completion);
    static bool sendNextFailed(EncryptedEntityTransmitter& transmitter, Completion completion, const std::string& lead);

    std::shared_ptr<SecurityManager> securityManager_;
    std::shared_ptr<EncryptedEntityTransmitter> entityTransmitter_;
};

}  // namespace tools
