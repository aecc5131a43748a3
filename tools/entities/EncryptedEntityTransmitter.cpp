#include "tools/entities/EncryptedEntityTransmitter.h"

#include <atomic>

#include "platform/foundation/Console.h"
#include "platform/testing/TestEnvironment.h"
#include "tools/database/FailedWrites.h"
#include "tools/entities/AcceptedEncryptedEntities.h"
#include "tools/entities/EncryptedEntity.h"
#include "tools/notification/NotificationManager.h"
#include "tools/transmission/HttpClient.h"
#include "tools/transmission/HttpRequestBuilder.h"
#include "tools/transmission/NetworkRequests.h"
#include "tools/transmission/TransmitFailed.h"
#include "tools/transmission/Transmittable.h"
#include "tools/vocabulary/NotificationRawValues.h"
#include "tools/vocabulary/ToolsExceptions.h"

namespace tools {

namespace {

std::shared_ptr<platform::ConsoleLogger> encryptedEntityTransmitterLog() { return platform::Console::logger("Tools"); }

ToolsExceptions transmitterError(const std::string& reason) { return ToolsExceptions(ToolsExceptions::EntityTransmitter, reason); }

std::string encryptedEntityTransmitterCaught() { return ToolsExceptions::describe(std::current_exception()); }

std::string idText(const EncryptedEntity& entity) { return entity.id() ? std::to_string(*entity.id()) : "nil"; }

// Refusals of the moment: an application token not taken for now (401, 403), or "try again
// later" by their definition (408, 425, 429). The record is kept for the retry rule, not dropped.
bool passingRefusal(int code) { return code == 401 || code == 403 || code == 408 || code == 425 || code == 429; }

// How a refused status change is told: "could not mark 1 tag log record as being sent".
std::string markedAs(TransmissionStatus status) {
    switch (status) {
        case TransmissionStatus::waiting: return "as being sent";
        case TransmissionStatus::sent: return "as sent";
        case TransmissionStatus::rejected: return "as refused";
        default: return "as " + rawValue(status);
    }
}

std::atomic<std::size_t> refusedRecords{0};
std::atomic<std::size_t> givenUpRecords{0};

const bool transmitterResetRegistered = [] {
    platform::SingletonResets::add("tools.EncryptedEntityTransmitter", [] { EncryptedEntityTransmitter::resetForTests(); });
    return true;
}();

}  // namespace

EncryptedEntityTransmitter::EncryptedEntityTransmitter(const std::optional<std::string>& url,
                                                       const std::optional<std::string>& appToken) {
    if (!url) throw transmitterError("url cannot be nil.");
    if (!appToken) throw transmitterError("appToken cannot be nil.");
    url_ = url;
    appToken_ = appToken;
}

void EncryptedEntityTransmitter::transmit(const std::shared_ptr<EncryptedEntity>& thisEncryptedEntity, Completion completion) {
    encryptedEntityTransmitterLog()->info("{}", "---->In Transmit for Entity Transmitter");
    if (!thisEncryptedEntity) {
        encryptedEntityTransmitterLog()->info("{}", "---->ERROR EntityTransmitter transmit(EncryptedEntity?, (Bool, Error?) -> Void): encryptedEntity cannot be nil.");
        throw transmitterError("encryptedEntity cannot be nil.");
    }
    auto& entity = *thisEncryptedEntity;
    const std::string status = entity.status().value_or("");
    if (!Transmittable::sharedInstance().isTransmittable(status, entity.thisAttempts(), entity.thisNextAttempt())) {
        completion(0, "Entity id " + idText(entity) + " is not ready to be sent with a status of " + status);
        return;
    }
    // A stop starts no send: the record keeps its status, and a later run sends it.
    if (HttpClient::transfersStopped()) {
        completion(NetworkRequests::notStartedCode, "Entity id " + idText(entity) + " not sent: the run is stopping");
        return;
    }
    if (!entity.secret() || entity.secret()->empty()) {
        const std::string text = "Missing secret for encryptedEntity id " + idText(entity);
        NotificationManager::broadcast(text, rawValue(NotificationRawValues::encyptedEntityTransmitter));
        completion(0, text);
        return;
    }
    const auto before = entity.status();
    try {
        try {
            update(thisEncryptedEntity, TransmissionStatus::waiting);
        } catch (...) {
            // The send could not begin and the record keeps its status: the resend loop takes it
            // again in this run, as it takes a record left so by an earlier one.
            TransmitFailed::sharedInstance().startForEncryptedEntity(url_, appToken_);
            throw;
        }
        auto record = thisEncryptedEntity;
        transmitEntity(thisEncryptedEntity, [record, before, completion](int code, const std::string& message) {
            // A stop came while "waiting" was written, or while the send was queued: no attempt.
            if (code == NetworkRequests::notStartedCode) {
                restore(record, before);
                completion(code, message);
                return;
            }
            auto [resultCode, resultMessage] = process({code, message}, record);
            completion(resultCode, resultMessage);
        });
    } catch (...) {
        const std::string error = encryptedEntityTransmitterCaught();
        encryptedEntityTransmitterLog()->info("{}", "---->ERROR EntityTransmitter transmit(EncryptedEntity?, (Bool, Error?) -> Void): " + error + ".");
        throw transmitterError("Failed to create an encrypted entity with error " + error);
    }
}

void EncryptedEntityTransmitter::transmitEntity(const std::shared_ptr<EncryptedEntity>& thisEntity, Completion completion) {
    encryptedEntityTransmitterLog()->info("{}", "---->Inside transmitEntity(thisEntity, completion:(Int, String) -> Void)");
    try {
        auto request = HttpRequestBuilder::buildRequest(thisEntity.get(), url_, appToken_);
        NetworkRequests::sendRequest(request ? &*request : nullptr, [completion](int code, const std::string& message) {
            // Not begun at a stop is no failure: said as any other outcome that sent nothing.
            if (code == 200 || code == 201 || code == NetworkRequests::notStartedCode)
                encryptedEntityTransmitterLog()->info("{}", "---->EntityTransmitter transmitEntity(EncryptedEntity) " + message);
            else
                encryptedEntityTransmitterLog()->info("{}", "---->ERROR EntityTransmitter transmitEntity(EncryptedEntity) with result '" +
                                      std::to_string(code) + "' and message '" + message + "'");
            // Nothing thrown may cross the run-loop turn that delivers the answer.
            try {
                completion(code, message);
            } catch (...) {
                encryptedEntityTransmitterLog()->info("{}", "---->ERROR EntityTransmitter completion failed with error " + encryptedEntityTransmitterCaught());
            }
        });
    } catch (...) {
        const std::string error = encryptedEntityTransmitterCaught();
        encryptedEntityTransmitterLog()->info("{}", "---->ERROR EntityTransmitter transmitEntity(EncryptedEntity) " + error);
        throw transmitterError("Failed to transmit with error " + error);
    }
}

std::pair<int, std::string> EncryptedEntityTransmitter::process(std::pair<int, std::string> transmissionResult,
                                                                const std::shared_ptr<EncryptedEntity>& forEntity) {
    const int code = transmissionResult.first;
    const std::string id = forEntity ? idText(*forEntity) : "nil";
    try {
        if (code == 200 || code == 201) {
            try {
                update(forEntity, TransmissionStatus::sent);
            } catch (...) {
                // The back end has the record: a mark outside the store stands for the refused
                // change, so that nothing sends it again, and the answer goes on as it came.
                if (!forEntity || !forEntity->id()) throw;
                AcceptedEncryptedEntities::keep(*forEntity->id(), forEntity->thisData());
                encryptedEntityTransmitterLog()->info("{}", "---->Entity id " + id + " accepted, kept as 'sent' outside the store.");
                return transmissionResult;
            }
            encryptedEntityTransmitterLog()->info("{}", "---->Entity id " + id + " updated as 'sent'.");
        } else if (code >= 400 && code <= 499 && !passingRefusal(code)) {
            update(forEntity, TransmissionStatus::rejected);
            ++refusedRecords;
        } else {
            update(forEntity, TransmissionStatus::failed);
            encryptedEntityTransmitterLog()->info("{}", "---->Entity id " + id + " updated as 'failed'.");
            // The retry rule gave it up after its last attempt.
            if (forEntity->status() == std::optional<std::string>(rawValue(TransmissionStatus::rejected))) ++givenUpRecords;
        }
    } catch (...) {
        const std::string text = "Error processing transmission results for entity id " + id + " with error " + encryptedEntityTransmitterCaught() + ".";
        encryptedEntityTransmitterLog()->info("{}", "---->" + text);
        return {0, text};
    }
    return transmissionResult;
}

void EncryptedEntityTransmitter::restore(const std::shared_ptr<EncryptedEntity>& entity, const std::optional<std::string>& status) {
    entity->restoreStatus(status);
    try {
        FailedWrites::Kept kept(FailedWrites::Keeper::store, "RealmEncryptedEntity", "as " + status.value_or("nil"));
        entity->update();
        encryptedEntityTransmitterLog()->info("{}", "---->Entity id " + idText(*entity) + " not sent: the run is stopping.");
    } catch (...) {
        // Refused (another program holds the store past the stop's deadline): the row stays
        // "waiting", which the next launch's recovery takes back, with its attempts unchanged.
        encryptedEntityTransmitterLog()->info("{}", "---->ERROR EntityTransmitter restore(entity,status): " + encryptedEntityTransmitterCaught() + ".");
    }
}

std::size_t EncryptedEntityTransmitter::refusedCount() { return refusedRecords.load(); }

std::size_t EncryptedEntityTransmitter::givenUpCount() { return givenUpRecords.load(); }

void EncryptedEntityTransmitter::resetForTests() {
    refusedRecords = 0;
    givenUpRecords = 0;
}

void EncryptedEntityTransmitter::update(const std::shared_ptr<EncryptedEntity>& encrypteEntity,
                                        std::optional<TransmissionStatus> withStatus) {
    if (!encrypteEntity) throw transmitterError("entity cannot be nil");
    if (!withStatus) throw transmitterError("status cannot be nil");
    encrypteEntity->setThisStatus(*withStatus);
    try {
        // A status change the store refuses leaves the row stored as it was: nothing is lost. An
        // accepted record's "sent" is kept by a mark instead (see process).
        const auto keeper = *withStatus == TransmissionStatus::sent ? FailedWrites::Keeper::receiver : FailedWrites::Keeper::store;
        FailedWrites::Kept kept(keeper, "RealmEncryptedEntity", markedAs(*withStatus));
        encrypteEntity->update();
    } catch (...) {
        const std::string error = encryptedEntityTransmitterCaught();
        encryptedEntityTransmitterLog()->info("{}", "---->ERROR EntityTransmitter update(entity,status): " + error + ".");
        throw transmitterError("Failed to update entity id " + idText(*encrypteEntity) + " with status " +
                               encrypteEntity->status().value_or("nil") + " with error " + error);
    }
}

}  // namespace tools
