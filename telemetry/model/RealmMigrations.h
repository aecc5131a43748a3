#pragma once

namespace telemetry {

// The trip store's set-up step: registers Telemetry's tables with the schema registry of the
// shared database file (its own version row, steps that run once per file) and brings the file
// up to date. Running it again, or in another process, changes nothing.
class RealmMigrations {
public:
    static constexpr const char* library = "Telemetry";

    // Writes the start line, then opens the calling thread's connection, which migrates.
    void run();
    // Registers the migrations; cheap after the first call. Every record operation calls it, so
    // the tables exist even when run() has not been called yet.
    static void registerSchema();
};

}  // namespace telemetry
