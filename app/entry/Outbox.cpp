#include "app/entry/Outbox.h"

#include <algorithm>
#include <exception>

#include "platform/foundation/Console.h"
#include "telemetry/api/AcceptedTrips.h"
#include "telemetry/model/Trip.h"
#include "tethering/model/J6Data.h"
#include "tethering/model/SendStatus.h"
#include "tools/entities/EncryptedEntityStore.h"
#include "tools/extensions/NumberText.h"
#include "tools/realm/RealmDatabaseManager.h"
#include "tools/realm/RealmDebugInfo.h"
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

}  // namespace

Outbox::Pending Outbox::pending(double horizonMillis) {
    Pending pending;
    pending.trips = countedOrNothing("trips to send", [] {
        int64_t count = 0;
        const auto accepted = telemetry::AcceptedTrips::all();
        for (const auto& trip : telemetry::Trip::all())
            if (trip.endTime > 0 && trip.sendStatus != static_cast<int64_t>(telemetry::SendStatus::failed) &&
                std::find(accepted.begin(), accepted.end(), trip.id()) == accepted.end())
                ++count;
        return count;
    });
    pending.records = countedOrNothing("encrypted records to send", [&] {
        return tools::EncryptedEntityStore::forThisThread()->getNumberOfSendableEntities(horizonMillis);
    });
    pending.debugInfos = countedOrNothing("debug-info records to send", [&] {
        using Manager = tools::RealmDatabaseManager;
        int64_t count = 0;
        if (auto rows = Manager::getAllNonTransmittedDebugInfos()) count += static_cast<int64_t>(rows->size());
        if (auto rows = Manager::getAllFailedTransmittedDebugInfos())
            for (const auto& row : *rows) {
                const auto next = tools::NumberText::parse(row.nextAttempt);
                if (row.attempts >= 1 && row.attempts <= tools::Transmittable::lastAttempts && next && *next < horizonMillis) ++count;
            }
        return count;
    });
    pending.tagRows = countedOrNothing("tag rows to send", [] {
        int64_t count = 0;
        if (auto rows = tethering::J6Data::nextToTransmit())
            for (const auto& row : *rows)
                if (row.flag == static_cast<int64_t>(tethering::SendStatus::LOCAL)) ++count;
        return count;
    });
    return pending;
}

}  // namespace app
