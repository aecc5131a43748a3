#pragma once
#include <cstdint>
#include <string>

namespace app {

// What the application has recorded and not yet sent, read from the stores: stopped trips not
// marked failed and not accepted by the collector already (a row whose removal failed), and the encrypted and debug-info records that the retry policy lets go before
// `horizon` (never tried, or failed with their next attempt due by then, while the resend loop
// runs: once it has stopped itself, a failed record waits for the next launch). A send under way keeps
// its item counted until the store hears the answer. What is left out has failed for now: a trip
// whose attempts all failed waits for the next occasion to resend, a record for a retry after the
// horizon, a record without its wrapped secret for one. Tag rows count while still LOCAL. Main
// thread (the stores are opened on the calling thread).
class Outbox {
public:
    struct Pending {
        int64_t trips = 0;
        int64_t records = 0;
        int64_t debugInfos = 0;
        int64_t tagRows = 0;
        int64_t total() const { return trips + records + debugInfos + tagRows; }
    };
    // A store that cannot be read counts as holding nothing: the run cannot wait for it.
    // `horizonMillis`: milliseconds since 1970 on the process clock.
    static Pending pending(double horizonMillis);
    // What is kept for a later attempt (a later run sends it): what pending() leaves out as
    // failed for now. Trips marked failed, encrypted records not sent nor given up that cannot go
    // before `horizonMillis`, failed debug-info records not yet due, tag rows marked FAILED.
    static Pending waiting(double horizonMillis);
    // "14 tag log records, 1 trip", in the words a user knows; empty when nothing is counted.
    static std::string text(const Pending& counts);
};

}  // namespace app
