#pragma once
#include <map>
#include <string>

namespace app {

// The run's data at both ends of a run. At start: every folder of the data directory must take
// a new file, and the database must open (the store sets a damaged file aside by itself); a run
// that could store nothing is refused before it records. At the end: the rows the disk refused
// during the run, by table.
class StoreCheck {
public:
    // Throws std::runtime_error with one line naming the folder or file that cannot be used.
    static void atStart();
    // "3 rows not stored (telemetry_event 2, telemetry_trip_events 1)"; empty when none was lost.
    static std::string notStoredText();
    static std::string notStoredText(const std::map<std::string, int64_t>& byTable);
};

}  // namespace app
