#include "tools/realm/RealmMigration.h"

#include "platform/foundation/Console.h"
#include "tools/database/FirstOpen.h"
#include "tools/database/SchemaRegistry.h"
#include "tools/vocabulary/TransmissionStatus.h"

namespace tools {

void RealmMigration::run() {
    platform::Console::logger("Tools")->info("{}", "----> In Tools RealmMigration.run()");
    registerSchema();
}

void RealmMigration::registerSchema() {
    // From a damaged file, the records not sent yet go into the new one.
    FirstOpen::carry("RealmEncryptedEntity", FirstOpen::Only{"status", rawValue(TransmissionStatus::sent)});
    FirstOpen::carry("RealmDebugInfo", FirstOpen::Only{"status", rawValue(TransmissionStatus::sent)});
    // The status indexes serve the next-record queries; they add no order of their own that
    // callers may rely on.
    SchemaRegistry::addStatements(
        library,
        {{"CREATE TABLE IF NOT EXISTS RealmEncryptedEntity ("
          "id INTEGER PRIMARY KEY NOT NULL CHECK (id BETWEEN -2147483648 AND 2147483647), "
          "attempts INTEGER NOT NULL DEFAULT 0, "
          "data TEXT NOT NULL DEFAULT '', "
          "nextAttempt TEXT NOT NULL DEFAULT '', "
          "parentId INTEGER NOT NULL DEFAULT 0 CHECK (parentId BETWEEN -2147483648 AND 2147483647), "
          "timeStamp TEXT NOT NULL DEFAULT '', "
          "secret TEXT NOT NULL DEFAULT '', "
          "status TEXT NOT NULL DEFAULT '', "
          "userId TEXT NOT NULL DEFAULT '')",
          "CREATE INDEX IF NOT EXISTS RealmEncryptedEntity_status ON RealmEncryptedEntity (status)",
          "CREATE INDEX IF NOT EXISTS RealmEncryptedEntity_parentId ON RealmEncryptedEntity (parentId)",
          "CREATE TABLE IF NOT EXISTS RealmDebugInfo ("
          "id INTEGER PRIMARY KEY NOT NULL, "
          "attempts INTEGER NOT NULL DEFAULT 0, "
          "jsonData TEXT NOT NULL DEFAULT '', "
          "nextAttempt TEXT NOT NULL DEFAULT '', "
          "status TEXT NOT NULL DEFAULT '', "
          "timeStamp TEXT NOT NULL DEFAULT '', "
          "userId TEXT NOT NULL DEFAULT '')",
          "CREATE INDEX IF NOT EXISTS RealmDebugInfo_status ON RealmDebugInfo (status)"},
         // What an accepted diagnostics record's mark names: neither its id nor its time stamp
         // is its own alone. Rows from before keep none.
         {"ALTER TABLE RealmDebugInfo ADD COLUMN token TEXT NOT NULL DEFAULT ''"}});
}

}  // namespace tools
