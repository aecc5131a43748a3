#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace app::testing {

// The application's database file read by the test beside (or after) the process that writes
// it, read-only, with the SQLite library itself: what a check reads must not depend on the
// application's own record classes.
class StoreReader {
public:
    struct StoredTrip {
        std::string id;
        double endTime = 0;
        std::vector<int64_t> eventCodes;  // in the trip's order
        int64_t rawRows = 0;
    };

    explicit StoreReader(const std::filesystem::path& dataDirectory);

    std::vector<StoredTrip> trips() const;
    // Encrypted records by status ("sent", "failed", ...).
    std::map<std::string, int64_t> recordStatuses() const;
    // Debug-info records by status.
    std::map<std::string, int64_t> debugInfoStatuses() const;
    // Debug-info records that have failed at least one send.
    int64_t debugInfosTried() const;
    // Debug-info records whose stored document holds `text`.
    int64_t debugInfosMentioning(const std::string& text) const;
    // The same records, each by its token, which no later record takes (an id or a time can be).
    std::set<std::string> debugInfoTokensMentioning(const std::string& text) const;

private:
    std::filesystem::path file_;
};

}  // namespace app::testing
