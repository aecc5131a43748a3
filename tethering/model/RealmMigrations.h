#pragma once

namespace tethering {

// The tag side's schema step: registers Tethering's tables with the schema registry of the shared
// database file, under Tethering's own version row. The steps run at the next opening of the file,
// by any thread, once per file; running this again changes nothing.
class RealmMigrations {
public:
    static constexpr const char* library = "Tethering";
    static constexpr int schemaVersion = 3;

    void run();
    // The registration alone; every record operation calls it, so the tables are in place even
    // before run().
    static void registerSchema();
};

}  // namespace tethering
