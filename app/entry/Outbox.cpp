#include "app/entry/Outbox.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "app/entry/StoreCheck.h"
#include "platform/foundation/Console.h"
#include "telemetry/api/AcceptedTrips.h"
#include "telemetry/model/Trip.h"
#include "tethering/api/ComunicationService.h"
#include "tethering/model/J6Data.h"
#include "tethering/model/SendStatus.h"
#include "tools/debuginfo/AcceptedDebugInfos.h"
#include "tools/entities/EncryptedEntityStore.h"
#include "tools/extensions/NumberText.h"
#include "tools/realm/RealmDatabaseManager.h"
#include "tools/realm/RealmDebugInfo.h"
#include "tools/transmission/TransmitFailed.h"
#include "tools/transmission/Transmittable.h"

namespace app {

namespace {

template <class Count>
int64_t countedOrNothing(const char* what, Count count) {
    try {
        return count();
    } catch (const std::exception& error) {
        platform::Console::logger("App")->warn("The {} cannot be counted: {}", what, error.what());
        return 0;
    }
}

// Stopped trips not accepted already. A trip's upload is a job on the uploader's queue, which the
// run waits for as for any work in flight; one still stored once no job runs (failed, or never
// queued) waits for the next queue run: another upload, a background fetch, a later launch.
int64_t stoppedTrips() {
    int64_t count = 0;
    const auto accepted = telemetry::AcceptedTrips::marks().set();
    for (const auto& trip : telemetry::Trip::all())
        if (trip.endTime > 0 && accepted.count(trip.id()) == 0) ++count;
    return count;
}

// Tag rows of this flag not accepted already.
int64_t tagRows(tethering::SendStatus flag) {
    int64_t count = 0;
    const auto accepted = tethering::ComunicationService::acceptedJ6Data().set();
    if (auto rows = tethering::J6Data::nextToTransmit())
        for (const auto& row : *rows)
            if (row.flag == static_cast<int64_t>(flag) && accepted.count(row.id()) == 0) ++count;
    return count;
}

// Records are sent again in this run only while the resend loop runs with their kind's queue: it
// stops itself after a pass that finds none, and a record failing after that waits for the next
// launch's loop. Without a tag address or token it runs for diagnostics records alone.
bool encryptedResentThisRun() { return tools::TransmitFailed::sharedInstance().resendsEncryptedEntities(); }
bool debugInfosResentThisRun() { return tools::TransmitFailed::sharedInstance().resendsDebugInfos(); }

// Encrypted records a sender of this run takes before the horizon: a drain takes a new record as it
// is stored, and what is left ("local" records whose send never began, failed ones when due) is
// the resend loop's alone.
int64_t encryptedToSend(double horizonMillis) {
    if (!encryptedResentThisRun()) return 0;
    return tools::EncryptedEntityStore::forThisThread()->getNumberOfSendableEntities(horizonMillis, true);
}

// A failed debug-info record the retry rule lets go before the horizon.
bool dueBefore(const tools::RealmDebugInfo& row, double horizonMillis) {
    const auto next = tools::NumberText::parse(row.nextAttempt);
    return row.attempts >= 1 && row.attempts <= tools::Transmittable::lastAttempts && next && *next < horizonMillis;
}

}  // namespace

Outbox::Pending Outbox::pending(double horizonMillis) {
    Pending pending;
    const bool resent = debugInfosResentThisRun();
    pending.records = countedOrNothing("encrypted records to send", [&] { return encryptedToSend(horizonMillis); });
    pending.debugInfos = countedOrNothing("debug-info records to send", [&] {
        using Manager = tools::RealmDatabaseManager;
        int64_t count = 0;
        // Accepted records whose rows stayed are sent by nothing: they wait for no one.
        const auto accepted = tools::AcceptedDebugInfos::marks().set();
        const auto acceptedRow = [&](const tools::RealmDebugInfo& row) {
            return accepted.count(tools::AcceptedDebugInfos::markOf(row)) != 0;
        };
        if (auto rows = Manager::getAllNonTransmittedDebugInfos())
            for (const auto& row : *rows) count += acceptedRow(row) ? 0 : 1;
        if (auto rows = resent ? Manager::getAllFailedTransmittedDebugInfos() : std::nullopt)
            for (const auto& row : *rows) count += dueBefore(row, horizonMillis) && !acceptedRow(row) ? 1 : 0;
        return count;
    });
    pending.tagRows = countedOrNothing("tag rows to send", [] { return tagRows(tethering::SendStatus::LOCAL); });
    return pending;
}

Outbox::Pending Outbox::waiting(double horizonMillis) {
    Pending waiting;
    const bool resent = debugInfosResentThisRun();
    waiting.trips = countedOrNothing("trips kept for later", [] { return stoppedTrips(); });
    waiting.records = countedOrNothing("encrypted records kept for later", [&] {
        auto store = tools::EncryptedEntityStore::forThisThread();
        // Neither sent nor given up, and not taken before the horizon: a record still marked as
        // being sent at the end (its answer not heard, or its status change refused) is sent
        // again by the next launch. One the back end accepted whose mark stands for its "sent"
        // waits for nothing: the store leaves it out.
        const int64_t unsent = store->getNumberOfEntitiesToSend() + store->getNumberOfFailedEntitiesToResend() +
                               store->getNumberOfEntitiesBeingSent();
        return std::max<int64_t>(0, unsent - encryptedToSend(horizonMillis));
    });
    waiting.debugInfos = countedOrNothing("debug-info records kept for later", [&] {
        int64_t count = 0;
        const auto accepted = tools::AcceptedDebugInfos::marks().set();
        if (auto rows = tools::RealmDatabaseManager::getAllFailedTransmittedDebugInfos())
            for (const auto& row : *rows)
                if (!(resent && dueBefore(row, horizonMillis)) && accepted.count(tools::AcceptedDebugInfos::markOf(row)) == 0)
                    ++count;
        return count;
    });
    waiting.tagRows = countedOrNothing("tag rows kept for later", [] { return tagRows(tethering::SendStatus::FAILED); });
    return waiting;
}

std::string Outbox::text(const Pending& counts) {
    const std::pair<int64_t, const char*> kinds[] = {{counts.trips, "telemetry_trip"},
                                                     {counts.records, "RealmEncryptedEntity"},
                                                     {counts.debugInfos, "RealmDebugInfo"},
                                                     {counts.tagRows, "tethering_j6_data"}};
    std::string text;
    for (const auto& [count, table] : kinds)
        if (count > 0) text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + StoreCheck::words(table, count);
    return text;
}

}  // namespace app
