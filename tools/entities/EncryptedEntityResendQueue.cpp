/*
 * Turns the stored records that await resending into entries for the resend loop. Each entry
 * carries the id as text, the retry bookkeeping and an action that rebuilds the record and sends
 * it through the controller; nothing is sent while the list is built.
 */
#include "tools/entities/EncryptedEntityResendQueue.h"

#include "tools/entities/EncryptedEntityController.h"
#include "tools/entities/EncryptedEntityTransmitter.h"
#include "tools/realm/RealmDatabaseManager.h"

namespace tools {

EncryptedEntityResendQueue::EncryptedEntityResendQueue(std::shared_ptr<EncryptedEntityTransmitter> transmitter)
    : transmitter_(std::move(transmitter)) {}

std::optional<std::vector<ResendQueue::Entry>> EncryptedEntityResendQueue::failedEntries() {
    // A local copy is captured instead of this, so an entry's action keeps the transmitter alive
    // even after the queue is gone.
    auto transmitter = transmitter_;
    return RealmDatabaseManager::getAllEntitiesToResend([transmitter](const RealmEncryptedEntity& row) {
        // The row is captured by value because the action can run after the conversion callback
        // has ended. The record it sends therefore shows the row as it was when the list was made.
        return Entry{std::to_string(row.id), row.attempts, row.nextAttempt, [transmitter, row](Completion done) {
                         EncryptedEntityController::transmit(RealmEncryptedEntity::createEncryptedEntity(&row), transmitter,
                                                             std::move(done));
                     }};
    });
}

std::shared_ptr<ResendQueue> EncryptedEntityResendQueue::make(const std::optional<std::string>& url,
                                                              const std::optional<std::string>& appToken) {
    return std::make_shared<EncryptedEntityResendQueue>(std::make_shared<EncryptedEntityTransmitter>(url, appToken));
}

}  // namespace tools
