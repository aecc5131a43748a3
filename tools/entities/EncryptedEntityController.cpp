/*
 * Encrypts payloads into records, stores them, and hands stored records to a transmitter. Saving
 * and rewriting go through the security manager, which must be ready, and then through the
 * record's own write() or update(). Lookups, counts and clearing ask the calling thread's store
 * directly, with rows converted to records where one is returned. Sending passes the record and a
 * completion callback to either the controller's transmitter or one given by the caller. Argument
 * checks throw directly, while failures in the work itself are rethrown with a text naming the
 * operation.
 */
#include "tools/entities/EncryptedEntityController.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Console.h"
#include "tools/entities/EncryptedEntity.h"
#include "tools/entities/EncryptedEntityStore.h"
#include "tools/entities/EncryptedEntityTransmitter.h"
#include "tools/entities/SecurityManager.h"
#include "tools/realm/RealmDatabaseManager.h"
#include "tools/transmission/Transmittable.h"
#include "tools/vocabulary/ToolsExceptions.h"

namespace tools {

namespace {

std::shared_ptr<platform::ConsoleLogger> encryptedEntityControllerLog() { return platform::Console::logger("Tools"); }

ToolsExceptions controllerError(const std::string& reason) {
    return ToolsExceptions(ToolsExceptions::EncryptedEntityController, reason);
}

// The error being handled as EncryptedEntityController: lead + its text form + closing.
[[noreturn]] void encryptedEntityControllerRethrowWrapped(const std::string& lead, const char* closing = "") {
    // Must run inside a catch block, where the current exception is set. The store lookups pass
    // "." as closing; the other callers leave it empty.
    throw controllerError(lead + ToolsExceptions::describe(std::current_exception()) + closing);
}

const char* const notReadyText = "DataController must hold an initialized security manager with user Id and public key.";
const char* const notReadyPrivateText =
    "DataController must must hold an initialized security manager with user Id and public key.";

// Passed to the store as the row converter, so the lookups below receive records instead of rows.
std::shared_ptr<EncryptedEntity> toRecord(const RealmEncryptedEntity& row) {
    return RealmEncryptedEntity::createEncryptedEntity(&row);
}

}  // namespace

EncryptedEntityController::EncryptedEntityController(std::shared_ptr<SecurityManager> securityManager,
                                                     std::shared_ptr<EncryptedEntityTransmitter> entityTransmitter) {
    // Both pointers are checked before either is stored, so a constructed controller starts with
    // both set and the sending methods can dereference the transmitter.
    if (!securityManager) throw controllerError("securityManager cannot be nil.");
    if (!entityTransmitter) throw controllerError("entityTransmitter cannot be nil.");
    securityManager_ = std::move(securityManager);
    entityTransmitter_ = std::move(entityTransmitter);
}

void EncryptedEntityController::initSecurityManager(const std::optional<std::string>& withUserId,
                                                    const std::optional<std::string>& andPublicKey) {
    if (!withUserId) throw controllerError("userId cannot be nil.");
    if (!andPublicKey) throw controllerError("publicKey cannot be nil.");
    try {
        // The key goes first and the user id second, the reverse of this method's own parameters.
        // Both are optional strings, so swapping them would still compile.
        securityManager_->loadPublicKey(andPublicKey, withUserId);
    } catch (...) {
        encryptedEntityControllerRethrowWrapped("Failed to initialize the security manager with error ");
    }
}

bool EncryptedEntityController::isReady() const {
    // The constructor refuses a null manager, but a controller that was moved from has lost its
    // pointer, since the class keeps its implicit move operations.
    if (!securityManager_) throw controllerError("You must initialize the class before using this method.");
    return securityManager_->isReady();
}

// ---- writing records ----

int32_t EncryptedEntityController::save(const std::optional<std::string>& thisData) {
    if (!thisData) throw controllerError("data cannot be nil.");
    if (!isReady()) {
        encryptedEntityControllerLog()->info("{}", std::string("Failed to save encrypted entity. ") + notReadyText);
        // Thrown outside the try block, so the caller gets the bare text without the "Failed to
        // save data" lead.
        throw controllerError(notReadyText);
    }
    try {
        // The string and integer arguments select the private overload, with 0 as the parent id.
        // An error in its work is wrapped there and once more here.
        return save(*thisData, 0);
    } catch (...) {
        encryptedEntityControllerRethrowWrapped("Failed to save data with error ");
    }
}

int32_t EncryptedEntityController::save(const std::string& thisData, int32_t withParentId) {
    if (!isReady()) throw controllerError(notReadyPrivateText);
    try {
        auto entity = securityManager_->encryptAES(thisData);
        // A record without its wrapped secret could never be sent, and would stop every drain.
        if (!entity->secret() || entity->secret()->empty())
            throw controllerError("An encrypted entity without a secret is not saved.");
        // write() refuses a record that lacks any required field. Only the parent id is set here,
        // so encryptAES() has to supply the id, user id, time stamp, status, data and secret.
        entity->setThisParentId(withParentId);
        entity->write();
        // The encrypted data stays out of the console: its id and length tell enough.
        encryptedEntityControllerLog()->info("{}", "----> Data encrypted id " + std::to_string(entity->thisId()) + " length " +
                              std::to_string(entity->thisData().size()));
        // Read after write(), because the commit may have stored the record under another id than
        // the one it came with.
        return entity->thisId();
    } catch (...) {
        encryptedEntityControllerRethrowWrapped("Failed to save data with error ");
    }
}

void EncryptedEntityController::update(std::optional<int32_t> thisRecordId, const std::optional<std::string>& withThisData) {
    // These three checks stay outside the try block, which also lets the handler below dereference
    // thisRecordId.
    if (!thisRecordId) throw controllerError("id cannot be nil.");
    if (!withThisData) throw controllerError("data cannot be nil.");
    if (!isReady()) throw controllerError(notReadyPrivateText);
    try {
        update(*thisRecordId, *withThisData, 0);
    } catch (...) {
        encryptedEntityControllerRethrowWrapped("Failed to update encrypted entity id " + std::to_string(*thisRecordId) + ", parentId 0 with error ");
    }
}

void EncryptedEntityController::update(int32_t thisRecordId, const std::string& withThisData, int32_t withParentId) {
    if (!isReady())
        throw controllerError("DataController must must hold an initiaized security manager with user Id and public key.");
    try {
        // The stored record is not loaded first. Its replacement is built from the encryption
        // result, so the status, attempt count and time stamp handed to update() come from there
        // and not from the old row.
        auto entity = securityManager_->encryptAES(withThisData);
        if (!entity->secret() || entity->secret()->empty())
            throw controllerError("An encrypted entity without a secret is not saved.");
        // The id must be replaced before update(), since encryptAES() is not told which record is
        // being rewritten.
        entity->setThisId(thisRecordId);
        entity->setThisParentId(withParentId);
        entity->update();
    } catch (...) {
        encryptedEntityControllerRethrowWrapped("Failed to update encrypted entity id " + std::to_string(thisRecordId) + ", parentId " +
                       std::to_string(withParentId) + " with error ");
    }
}

void EncryptedEntityController::setStatus(const std::shared_ptr<EncryptedEntity>& forThisEncryptedEntity,
                                          const std::optional<std::string>& withStatus) {
    if (!forThisEncryptedEntity) throw controllerError("encryptedEntity cannot be nil.");
    if (!withStatus) throw controllerError("status cannot be nil.");
    // The text is matched to a known status before the record is touched, so an invalid one leaves
    // the record unchanged.
    auto status = fromRawValue<TransmissionStatus>(*withStatus);
    if (!status) throw controllerError("status must be one of the available valid statuses.");
    if (!isReady()) throw controllerError("EncryptedEntityController must be initialized properly.");
    // A failed status runs the retry policy, so the status stored can differ from the one asked
    // for: "failed" becomes "rejected" once the attempts are used up. An exception from this call
    // is not wrapped here.
    forThisEncryptedEntity->setThisStatus(*status);
    try {
        forThisEncryptedEntity->update();
    } catch (...) {
        // The message names the requested status, not the one the policy chose. The record in
        // memory keeps its new status although the update failed.
        const auto& id = forThisEncryptedEntity->id();
        encryptedEntityControllerRethrowWrapped("Failed to update status " + *withStatus + " for encryptedEntity id " +
                       (id ? std::to_string(*id) : "nil") + " with error ");
    }
}

// ---- reading the store ----

void EncryptedEntityController::clearAllEncryptedEntities() {
    try {
        // The handle is fetched for each call instead of being kept in the controller, because it
        // belongs to the calling thread.
        auto store = EncryptedEntityStore::forThisThread();
        store->clearAllEncryptedEntities();
    } catch (...) {
        encryptedEntityControllerRethrowWrapped("Failed to clear database with error ", ".");
    }
}

std::shared_ptr<EncryptedEntity> EncryptedEntityController::getEncryptedEntity(std::optional<int32_t> withId) {
    if (!withId) throw controllerError("id must not be nil.");
    try {
        auto store = EncryptedEntityStore::forThisThread();
        auto found = store->getEncryptedEntity(withId, toRecord);
        // The store's empty optional becomes a null pointer: a missing record is a normal result,
        // and only a failed lookup throws.
        return found ? *found : nullptr;
    } catch (...) {
        encryptedEntityControllerRethrowWrapped("Failed to get encrypted entity with id " + std::to_string(*withId) + " from Realm with error ", ".");
    }
}

std::shared_ptr<EncryptedEntity> EncryptedEntityController::getNextEntityToTransmit() {
    try {
        // The current time lets the store judge which failed records are due again. No record that
        // can go gives null.
        auto found = EncryptedEntityStore::forThisThread()->getNextSendableEntity(platform::Clock::nowMillis(), toRecord);
        return found ? *found : nullptr;
    } catch (...) {
        encryptedEntityControllerRethrowWrapped("Failed to get next entity from Realm with error ", ".");
    }
}

std::shared_ptr<EncryptedEntity> EncryptedEntityController::getNextFailedEncryptedEntityTransmission() {
    try {
        auto store = EncryptedEntityStore::forThisThread();
        // Unlike getNextEntityToTransmit(), this hands the store no time to measure retry times
        // against.
        auto found = store->getNextFailedEntityToTransmit(toRecord);
        return found ? *found : nullptr;
    } catch (...) {
        encryptedEntityControllerRethrowWrapped("Failed to get next failed encrypted entity transmitted record from Realm with error ", ".");
    }
}

int64_t EncryptedEntityController::getNumberOfEntitiesToSend() {
    try {
        // The clock is read anew here, so this count and a later getNextEntityToTransmit() can
        // disagree. A failed record due at 1000 is left out of a count taken at 900 but can be
        // returned at 1100.
        return EncryptedEntityStore::forThisThread()->getNumberOfSendableEntities(platform::Clock::nowMillis());
    } catch (...) {
        encryptedEntityControllerRethrowWrapped("Failed to get the number of encrypted entities to send from Realm with error ", ".");
    }
}

int64_t EncryptedEntityController::getNumberOfFailedEntitiesToResend() {
    try {
        auto store = EncryptedEntityStore::forThisThread();
        return store->getNumberOfFailedEntitiesToResend();
    } catch (...) {
        encryptedEntityControllerRethrowWrapped("Failed to get the number of failed encrypted entity transmissions to resend from Realm with error ", ".");
    }
}

// ---- sending ----

void EncryptedEntityController::send(const std::shared_ptr<EncryptedEntity>& entity, EncryptedEntityTransmitter& transmitter,
                                     Completion completion) {
    try {
        // The lambda owns a copy of the completion, so the callback stays usable if the
        // transmitter runs it after this method has returned. The completion must hold a target,
        // as calling an empty std::function throws. The try block covers only the transmit() call,
        // not a callback run later.
        transmitter.transmit(entity, [completion](int code, const std::string& message) { completion(code, message); });
    } catch (...) {
        const std::string error = ToolsExceptions::describe(std::current_exception());
        encryptedEntityControllerLog()->info("{}", "---->ERROR DataController transmit(EncryptedEntity): " + error + " ");
        throw controllerError("Failed to transmit with error " + error);
    }
}

void EncryptedEntityController::transmit(const std::shared_ptr<EncryptedEntity>& entity, Completion completion) {
    // Uses the transmitter given at construction; the static overload below serves callers that
    // bring their own and need no controller.
    send(entity, *entityTransmitter_, std::move(completion));
}

void EncryptedEntityController::transmit(const std::shared_ptr<EncryptedEntity>& thisEntity,
                                         const std::shared_ptr<EncryptedEntityTransmitter>& withEntityTransmitter,
                                         Completion completion) {
    if (!thisEntity) throw controllerError("entity cannot be nil.");
    // Has to precede the dereference below, as send() takes the transmitter by reference and
    // cannot test for null.
    if (!withEntityTransmitter) throw controllerError("entityTransmitter cannot be nil.");
    send(thisEntity, *withEntityTransmitter, std::move(completion));
}

bool EncryptedEntityController::sendNextFailed(EncryptedEntityTransmitter& transmitter, Completion completion,
                                               const std::string& lead) {
    try {
        auto store = EncryptedEntityStore::forThisThread();
        auto found = store->getNextFailedEntityToTransmit(toRecord);
        // With no failed record to send, the result is false and the completion is not called.
        if (!found) return false;
        transmitter.transmit(*found, [completion](int code, const std::string& message) { completion(code, message); });
        // True means that transmit() returned without throwing, not that the send succeeded; the
        // outcome arrives through the completion.
        return true;
    } catch (...) {
        // The lead comes from the public overload, so each keeps its own error text while sharing
        // this code.
        encryptedEntityControllerRethrowWrapped(lead);
    }
}

bool EncryptedEntityController::transmitNextFailedEncryptedEntity(Completion completion) {
    return sendNextFailed(*entityTransmitter_, std::move(completion),
                          "Failed to transmit next failed encrypted entity transmissions with error ");
}

bool EncryptedEntityController::transmitNextFailedEncryptedEntity(
    const std::shared_ptr<EncryptedEntityTransmitter>& withEntityTransmitter, Completion completion) {
    // Refused before sendNextFailed() looks in the store, so a missing transmitter is reported
    // even when nothing waits to be resent.
    if (!withEntityTransmitter) throw controllerError("entityTransmitter cannot be nil.");
    return sendNextFailed(*withEntityTransmitter, std::move(completion),
                          "Failed to transmit next failed encrypted entity transmission with error ");
}

}  // namespace tools
