#pragma once

namespace tools {

// The schema step of the Tools library: registers the record tables with the schema registry,
// which creates them once per file. Runs before every open of a record store.
class RealmMigration {
public:
    static constexpr const char* library = "Tools";
    static void run();
    // The registration alone, without the console line.
    static void registerSchema();
};

}  // namespace tools
