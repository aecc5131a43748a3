/*
 * Stores, finds, marks and uploads debug-info records by joining a store with a transmitter, and
 * rethrows their errors with the cause quoted in the reason. A record is saved first, since
 * marking and transmitting need the id its write gives. Uploading hands the record to the
 * transmitter, whose answer comes back through the completion. Nothing here changes a row on that
 * answer: the caller marks it with setStatus or setStatusAsync. save, setStatus and update write
 * through the record itself, while the other store calls use the manager made in the constructor
 * or one opened for the call.
 */
#include "tools/debuginfo/DebugInfoController.h"

#include "tools/database/FailedWrites.h"
#include "tools/vocabulary/ToolsExceptions.h"
#include "tools/vocabulary/TransmissionStatus.h"

namespace tools {

namespace {

ToolsExceptions debugInfoControllerFailure(const std::string& reason) {
    return ToolsExceptions(ToolsExceptions::DebugInfoController, reason);
}

// Must be called inside a catch block, because std::current_exception() only has an exception to
// describe while one is being handled.
std::string debugInfoControllerCaught() { return ToolsExceptions::describe(std::current_exception()); }

const auto debugInfoControllerRowToRecord = [](const RealmDebugInfo& row) { return RealmDebugInfo::createDebugInfo(&row); };

// The status of a text that is exactly one of the five raw values.
TransmissionStatus validStatus(const std::optional<std::string>& text) {
    // Absent and unknown texts fail with different reasons. Both setters call this before they
    // change anything, so a bad text leaves the record and its row as they were.
    if (!text) throw debugInfoControllerFailure("status cannot be nil.");
    auto status = fromRawValue<TransmissionStatus>(*text);
    if (!status) throw debugInfoControllerFailure("status must be one of the available valid statuses.");
    return *status;
}

// An id as the status failure names it: "Optional(<id>)", or "nil".
std::string optionalForm(std::optional<int64_t> id) { return id ? "Optional(" + std::to_string(*id) + ")" : "nil"; }

}  // namespace

// The transmitter is checked before the store is opened, so a null one fails without touching the
// database. If opening fails, the constructor throws and no half-built controller exists.
DebugInfoController::DebugInfoController(std::shared_ptr<DebugInfoTransmitter> withDebugInfoTransmitter) {
    if (!withDebugInfoTransmitter) throw debugInfoControllerFailure("debugInfoTransmitter cannot be nil.");
    transmitter_ = std::move(withDebugInfoTransmitter);
    try {
        databaseManager_ = std::make_shared<RealmDatabaseManager>();
    } catch (...) {
        throw debugInfoControllerFailure("Failed to initialize with error " + debugInfoControllerCaught() + ".");
    }
}

// The transmitter's constructor rejects only an absent URL, so one built with an empty string gets
// this far and is reported here as not ready.
bool DebugInfoController::isReady() const { return transmitter_ && !transmitter_->thisUrl().empty(); }

std::shared_ptr<DebugInfo> DebugInfoController::getDebugInfo(std::optional<int64_t> withId) {
    if (!withId) throw debugInfoControllerFailure("id cannot be nil.");
    try {
        auto found = databaseManager_->getDebugInfo(withId, debugInfoControllerRowToRecord);
        // Thrown inside the try, so the catch below wraps it like any store error: a missing row
        // reaches the caller as a failure with this reason quoted in it, never as a null record.
        if (!found) throw debugInfoControllerFailure("Failed to get record from Realm.");
        return *found;
    } catch (...) {
        throw debugInfoControllerFailure("Failed to get record from Realm with error " + debugInfoControllerCaught() + ".");
    }
}

std::shared_ptr<DebugInfo> DebugInfoController::getNextDebugInfoToTransmit() {
    try {
        // Opened for this call alone, so the look-up does not depend on databaseManager_ or on the
        // thread that made it. Finding no record is a normal result and gives null, unlike
        // getDebugInfo, which throws.
        RealmDatabaseManager store;
        auto found = store.getNextDebugInfoToTransmit(debugInfoControllerRowToRecord);
        return found ? *found : nullptr;
    } catch (...) {
        throw debugInfoControllerFailure("Failed to get next records from Realm with error " + debugInfoControllerCaught() + ".");
    }
}

std::shared_ptr<DebugInfo> DebugInfoController::getNextFailedDebugInfoTransmission() {
    try {
        RealmDatabaseManager store;
        auto found = store.getNextFailedDebugInfoTransmission(debugInfoControllerRowToRecord);
        return found ? *found : nullptr;
    } catch (...) {
        throw debugInfoControllerFailure("Failed to get next records from Realm with error " + debugInfoControllerCaught() + ".");
    }
}

int64_t DebugInfoController::getNumberOfFailedDebugInfosToResend() {
    try {
        RealmDatabaseManager store;
        return store.getNumberOfFailedDebugInfosToResend();
    } catch (...) {
        throw debugInfoControllerFailure("Failed to count the failed debug infos with error " + debugInfoControllerCaught() + ".");
    }
}

int64_t DebugInfoController::save(const std::shared_ptr<DebugInfo>& thisDebugInfo) {
    if (!thisDebugInfo) throw debugInfoControllerFailure("debugInfo cannot be nil.");
    if (!isReady()) throw debugInfoControllerFailure("DebugInfoController's ransmitter must hold a url.");
    try {
        thisDebugInfo->write();
        // Read only after write(), because a new record has no id until its insert gives it one. A
        // record that still has none counts as a failed save.
        auto id = thisDebugInfo->thisId();
        if (!id) throw debugInfoControllerFailure("Failed to save debug info.");
        return *id;
    } catch (...) {
        throw debugInfoControllerFailure("Failed to save debug info with error " + debugInfoControllerCaught() + ".");
    }
}

void DebugInfoController::setStatus(const std::shared_ptr<DebugInfo>& forThisDebugInfo,
                                    const std::optional<std::string>& withStatus) {
    if (!forThisDebugInfo) throw debugInfoControllerFailure("debugInfo cannot be nil.");
    const TransmissionStatus status = validStatus(withStatus);
    if (!isReady()) throw debugInfoControllerFailure("DebugInfoController's ransmitter must hold a url.");
    // The record changes before its row, and outside the try, so an exception from here keeps its
    // own type and reason. If the store then fails, the object already carries the new status, and
    // for "failed" also the moved-on attempts.
    forThisDebugInfo->setThisStatus(status);
    try {
        // Refused, the record stays stored as it was and is taken again: nothing is lost.
        FailedWrites::Kept kept(FailedWrites::Keeper::store, "RealmDebugInfo", "as " + rawValue(status));
        update(forThisDebugInfo->thisId(), forThisDebugInfo);
    } catch (...) {
        // Dereferencing withStatus is sound because validStatus has already thrown for an absent
        // one. The id can be missing, as update refuses a record that was never saved: id 7 reads
        // "Optional(7)", a missing one "nil".
        throw debugInfoControllerFailure("Failed to update status " + *withStatus + " for debugInfo id " + optionalForm(forThisDebugInfo->thisId()) +
                      " with error " + debugInfoControllerCaught());
    }
}

void DebugInfoController::update(std::optional<int64_t> thisRecordId, const std::shared_ptr<DebugInfo>& withThisDebugInfo) {
    if (!thisRecordId) throw debugInfoControllerFailure("id cannot be nil.");
    if (!withThisDebugInfo) throw debugInfoControllerFailure("debugInfo cannot be nil.");
    if (!isReady()) throw debugInfoControllerFailure("DebugInfoController's transmitter must hold a url.");
    // Must come before the write, which stores the row under the record's own id. A record holding
    // id 3 passed with thisRecordId 8 goes to row 8, leaves row 3 alone and keeps id 8 afterwards.
    withThisDebugInfo->setThisId(thisRecordId);
    try {
        withThisDebugInfo->update();
    } catch (...) {
        throw debugInfoControllerFailure("Failed to update debugInfo id " + std::to_string(*thisRecordId) + " with error " + debugInfoControllerCaught());
    }
}

void DebugInfoController::setStatusAsync(std::optional<int64_t> forThisDebugInfoId,
                                         const std::optional<std::string>& withStatus, std::function<void(bool)> applied) {
    if (!forThisDebugInfoId) throw debugInfoControllerFailure("debugInfo cannot be nil.");
    const TransmissionStatus status = validStatus(withStatus);
    if (!isReady()) throw debugInfoControllerFailure("DebugInfoController's transmitter must hold a url.");
    if (!databaseManager_) return;
    try {
        // Works on the row by id, so a DebugInfo object the caller still holds does not see the
        // new status or attempts. The catch covers only a failure to start the change; a later one
        // is reported through applied.
        databaseManager_->updateStatusAsync(forThisDebugInfoId, status, std::move(applied));
    } catch (...) {
        throw debugInfoControllerFailure("Failed to update status " + *withStatus + " for debugInfo id " + std::to_string(*forThisDebugInfoId) +
                      " with error " + debugInfoControllerCaught());
    }
}

void DebugInfoController::handOver(const std::shared_ptr<DebugInfo>& record, Completion completion) {
    if (!transmitter_) return;
    // Adapts the controller's completion, which takes an int64_t code, to the int code of the
    // transmitter. The completion must be callable, since invoking an empty std::function throws.
    // It can run before this call returns, when the transmitter finds the record not due.
    transmitter_->transmit(record, [completion = std::move(completion)](int code, const std::string& message) {
        completion(code, message);
    });
}

void DebugInfoController::transmit(const std::shared_ptr<DebugInfo>& thisDebugInfo, Completion completion) {
    if (!thisDebugInfo) throw debugInfoControllerFailure("debugInfo cannot be nil.");
    try {
        handOver(thisDebugInfo, std::move(completion));
    } catch (...) {
        throw debugInfoControllerFailure("Failed to transmit with error " + debugInfoControllerCaught());
    }
}

bool DebugInfoController::transmitNextDebugInfo(Completion completion) {
    try {
        if (!databaseManager_) return false;
        auto next = databaseManager_->getNextDebugInfoToTransmit(debugInfoControllerRowToRecord);
        if (!next) return false;
        // True means handed over, not sent: a record the transmitter holds back still gives true,
        // with code 0 passed to the completion. The row is not marked here.
        handOver(*next, std::move(completion));
        return true;
    } catch (...) {
        throw debugInfoControllerFailure("Failed to transmit next debug info with error " + debugInfoControllerCaught());
    }
}

bool DebugInfoController::transmitNextFailedDebugInfo(Completion completion) {
    try {
        if (!databaseManager_) return false;
        // Differs from transmitNextDebugInfo only in the query, which picks among the "failed"
        // records; the transmitter still checks the attempts and next attempt of the one found.
        auto next = databaseManager_->getNextFailedDebugInfoTransmission(debugInfoControllerRowToRecord);
        if (!next) return false;
        handOver(*next, std::move(completion));
        return true;
    } catch (...) {
        throw debugInfoControllerFailure("Failed to transmit next failed debug info with error " + debugInfoControllerCaught());
    }
}

void DebugInfoController::clearAllDebugInfos() {
    if (!databaseManager_) return;
    try {
        databaseManager_->clearAllDebugInfos();
    } catch (const ToolsExceptions& e) {
        // A ToolsExceptions supplies its own description; anything else goes through the general
        // text below. This handler has to stand first, as catch (...) must be the last one.
        throw debugInfoControllerFailure("Failed to clearDb with " + e.description());
    } catch (...) {
        throw debugInfoControllerFailure("Failed to clearDb with error " + debugInfoControllerCaught());
    }
}

}  // namespace tools
