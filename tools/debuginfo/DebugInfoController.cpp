#include "tools/debuginfo/DebugInfoController.h"

#include "tools/vocabulary/ToolsExceptions.h"
#include "tools/vocabulary/TransmissionStatus.h"

namespace tools {

namespace {

ToolsExceptions failure(const std::string& reason) {
    return ToolsExceptions(ToolsExceptions::DebugInfoController, reason);
}

std::string caught() { return ToolsExceptions::describe(std::current_exception()); }

const auto rowToRecord = [](const RealmDebugInfo& row) { return RealmDebugInfo::createDebugInfo(&row); };

// The status of a text that is exactly one of the five raw values.
TransmissionStatus validStatus(const std::optional<std::string>& text) {
    if (!text) throw failure("status cannot be nil.");
    auto status = fromRawValue<TransmissionStatus>(*text);
    if (!status) throw failure("status must be one of the available valid statuses.");
    return *status;
}

// An id as the status failure names it: "Optional(<id>)", or "nil".
std::string optionalForm(std::optional<int64_t> id) { return id ? "Optional(" + std::to_string(*id) + ")" : "nil"; }

}  // namespace

DebugInfoController::DebugInfoController(std::shared_ptr<DebugInfoTransmitter> withDebugInfoTransmitter) {
    if (!withDebugInfoTransmitter) throw failure("debugInfoTransmitter cannot be nil.");
    transmitter_ = std::move(withDebugInfoTransmitter);
    try {
        databaseManager_ = std::make_shared<RealmDatabaseManager>();
    } catch (...) {
        throw failure("Failed to initialize with error " + caught() + ".");
    }
}

bool DebugInfoController::isReady() const { return transmitter_ && !transmitter_->thisUrl().empty(); }

std::shared_ptr<DebugInfo> DebugInfoController::getDebugInfo(std::optional<int64_t> withId) {
    if (!withId) throw failure("id cannot be nil.");
    try {
        auto found = databaseManager_->getDebugInfo(withId, rowToRecord);
        if (!found) throw failure("Failed to get record from Realm.");
        return *found;
    } catch (...) {
        throw failure("Failed to get record from Realm with error " + caught() + ".");
    }
}

std::shared_ptr<DebugInfo> DebugInfoController::getNextDebugInfoToTransmit() {
    try {
        RealmDatabaseManager store;
        auto found = store.getNextDebugInfoToTransmit(rowToRecord);
        return found ? *found : nullptr;
    } catch (...) {
        throw failure("Failed to get next records from Realm with error " + caught() + ".");
    }
}

std::shared_ptr<DebugInfo> DebugInfoController::getNextFailedDebugInfoTransmission() {
    try {
        RealmDatabaseManager store;
        auto found = store.getNextFailedDebugInfoTransmission(rowToRecord);
        return found ? *found : nullptr;
    } catch (...) {
        throw failure("Failed to get next records from Realm with error " + caught() + ".");
    }
}

int64_t DebugInfoController::getNumberOfFailedDebugInfosToResend() {
    try {
        RealmDatabaseManager store;
        return store.getNumberOfFailedDebugInfosToResend();
    } catch (...) {
        throw failure("Failed to count the failed debug infos with error " + caught() + ".");
    }
}

int64_t DebugInfoController::save(const std::shared_ptr<DebugInfo>& thisDebugInfo) {
    if (!thisDebugInfo) throw failure("debugInfo cannot be nil.");
    if (!isReady()) throw failure("DebugInfoController's ransmitter must hold a url.");
    try {
        thisDebugInfo->write();
        auto id = thisDebugInfo->thisId();
        if (!id) throw failure("Failed to save debug info.");
        return *id;
    } catch (...) {
        throw failure("Failed to save debug info with error " + caught() + ".");
    }
}

void DebugInfoController::setStatus(const std::shared_ptr<DebugInfo>& forThisDebugInfo,
                                    const std::optional<std::string>& withStatus) {
    if (!forThisDebugInfo) throw failure("debugInfo cannot be nil.");
    const TransmissionStatus status = validStatus(withStatus);
    if (!isReady()) throw failure("DebugInfoController's ransmitter must hold a url.");
    forThisDebugInfo->setThisStatus(status);
    try {
        update(forThisDebugInfo->thisId(), forThisDebugInfo);
    } catch (...) {
        throw failure("Failed to update status " + *withStatus + " for debugInfo id " + optionalForm(forThisDebugInfo->thisId()) +
                      " with error " + caught());
    }
}

void DebugInfoController::update(std::optional<int64_t> thisRecordId, const std::shared_ptr<DebugInfo>& withThisDebugInfo) {
    if (!thisRecordId) throw failure("id cannot be nil.");
    if (!withThisDebugInfo) throw failure("debugInfo cannot be nil.");
    if (!isReady()) throw failure("DebugInfoController's transmitter must hold a url.");
    withThisDebugInfo->setThisId(thisRecordId);
    try {
        withThisDebugInfo->update();
    } catch (...) {
        throw failure("Failed to update debugInfo id " + std::to_string(*thisRecordId) + " with error " + caught());
    }
}

void DebugInfoController::setStatusAsync(std::optional<int64_t> forThisDebugInfoId,
                                         const std::optional<std::string>& withStatus) {
    if (!forThisDebugInfoId) throw failure("debugInfo cannot be nil.");
    const TransmissionStatus status = validStatus(withStatus);
    if (!isReady()) throw failure("DebugInfoController's transmitter must hold a url.");
    if (!databaseManager_) return;
    try {
        databaseManager_->updateStatusAsync(forThisDebugInfoId, status);
    } catch (...) {
        throw failure("Failed to update status " + *withStatus + " for debugInfo id " + std::to_string(*forThisDebugInfoId) +
                      " with error " + caught());
    }
}

void DebugInfoController::handOver(const std::shared_ptr<DebugInfo>& record, Completion completion) {
    if (!transmitter_) return;
    transmitter_->transmit(record, [completion = std::move(completion)](int code, const std::string& message) {
        completion(code, message);
    });
}

void DebugInfoController::transmit(const std::shared_ptr<DebugInfo>& thisDebugInfo, Completion completion) {
    if (!thisDebugInfo) throw failure("debugInfo cannot be nil.");
    try {
        handOver(thisDebugInfo, std::move(completion));
    } catch (...) {
        throw failure("Failed to transmit with error " + caught());
    }
}

bool DebugInfoController::transmitNextDebugInfo(Completion completion) {
    try {
        if (!databaseManager_) return false;
        auto next = databaseManager_->getNextDebugInfoToTransmit(rowToRecord);
        if (!next) return false;
        handOver(*next, std::move(completion));
        return true;
    } catch (...) {
        throw failure("Failed to transmit next debug info with error " + caught());
    }
}

bool DebugInfoController::transmitNextFailedDebugInfo(Completion completion) {
    try {
        if (!databaseManager_) return false;
        auto next = databaseManager_->getNextFailedDebugInfoTransmission(rowToRecord);
        if (!next) return false;
        handOver(*next, std::move(completion));
        return true;
    } catch (...) {
        throw failure("Failed to transmit next failed debug info with error " + caught());
    }
}

void DebugInfoController::clearAllDebugInfos() {
    if (!databaseManager_) return;
    try {
        databaseManager_->clearAllDebugInfos();
    } catch (const ToolsExceptions& e) {
        throw failure("Failed to clearDb with " + e.description());
    } catch (...) {
        throw failure("Failed to clearDb with error " + caught());
    }
}

}  // namespace tools
