// A damaged store: the database file holds whatever the fuzzer wrote (a database of another
// version, a cut or altered page, no database at all). It is opened and migrated as at launch and
// read through the real readers of every library: the encrypted queue, the debug-info records,
// the tag's log rows and sightings, the trips with their events and raw logs. Each gives its rows
// or refuses with a DatabaseError or the library's error; nothing may crash or read out of bounds.
//
// The seeds are databases of this version with rows in every table (see seeds/SeedGenerator.cpp).
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz/FuzzTarget.h"
#include "platform/foundation/Clock.h"
#include "telemetry/api/ComunicationService.h"
#include "telemetry/model/RealmMigrations.h"
#include "telemetry/model/Trip.h"
#include "tethering/model/DeviceDetectionData.h"
#include "tethering/model/J6Data.h"
#include "tethering/model/RealmMigrations.h"
#include "tools/database/Database.h"
#include "tools/database/DatabaseError.h"
#include "tools/entities/EncryptedEntityStore.h"
#include "tools/realm/RealmDatabaseManager.h"
#include "tools/realm/RealmDebugInfo.h"
#include "tools/realm/RealmEncryptedEntity.h"
#include "tools/realm/RealmMigration.h"
#include "tools/vocabulary/ToolsExceptions.h"

namespace {

// One reader; its refusal is an answer, not a fault.
template <class Read>
void storeFileRead(Read&& read) {
    try {
        read();
    } catch (const tools::DatabaseError&) {
    } catch (const tools::ToolsExceptions&) {
    }
}

void storeFileReadAll() {
    const double now = platform::Clock::nowMillis();
    storeFileRead([&] { (void)tools::EncryptedEntityStore::forThisThread()->getNumberOfSendableEntities(now); });
    storeFileRead([&] {
        (void)tools::EncryptedEntityStore::forThisThread()->getNextSendableEntity(
            now, [](const tools::RealmEncryptedEntity& row) { return row.data.size(); });
    });
    storeFileRead([] {
        tools::RealmDatabaseManager store;
        (void)store.getNextDebugInfoToTransmit([](const tools::RealmDebugInfo& row) { return row.jsonData.size(); });
        (void)store.getNumberOfFailedDebugInfosToResend();
    });
    storeFileRead([] { (void)tethering::J6Data::nextToTransmit(); });
    storeFileRead([] { (void)tethering::DeviceDetectionData::nextToTransmit(); });
    storeFileRead([] {
        const auto trips = telemetry::Trip::nextToTransmit();
        if (!trips) return;
        // What a send job posts: every row read from its statement into the encoder.
        for (const auto& trip : *trips) (void)telemetry::ComunicationService::uploadForm(trip, "48.1", "11.5");
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        fuzz::scratchDataDirectory();
        tools::RealmMigration::registerSchema();
        tethering::RealmMigrations::registerSchema();
        telemetry::RealmMigrations::registerSchema();
        return true;
    }();
    (void)ready;
    // Closed before the file is replaced, as before a wipe; what an earlier input left goes,
    // with its log and any copy set aside.
    tools::Database::closeAll();
    const auto path = tools::Database::defaultPath();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), ec))
        if (entry.path().filename().string().rfind(path.filename().string(), 0) == 0) std::filesystem::remove_all(entry.path(), ec);
    if (platform::FileManager::writeAtomically(path, fuzz::text(data, size))) std::abort();
    try {
        (void)tools::Database::current();
    } catch (const tools::DatabaseError&) {
        return 0;  // refused at the open or the migration: the launch says so
    }
    storeFileReadAll();
    return 0;
}
