#pragma once
#include <cstdint>
#include <string>

namespace app {

// What the application has recorded and not yet sent, read from the stores. Still to send is only
// what a sender of this run will take once no work is in flight (a trip's upload, a record's send
// under way, is a job the run waits for anyway): encrypted records the retry policy lets go before
// `horizon` ("local" ones whose send never began, failed ones when due) while the resend loop runs
// with their queue; debug-info records not yet sent, and failed ones due by the horizon while the
// loop runs with its queue (once it has stopped itself, a failed record waits for the next
// launch); tag rows still LOCAL. What is left out waits for a later attempt: a stopped trip not
// accepted already (the next queue run takes it: another upload, a background fetch, a later
// launch), a record for a retry after the horizon or for a launch whose loop can send it, a record
// without its wrapped secret. Main thread (the stores are opened on the calling thread).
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
    // What is kept for a later attempt (a later run sends it): what pending() leaves out. Trips
    // marked failed, encrypted records not sent nor given up that no sender of this run takes
    // before `horizonMillis` (a record still marked as being sent included), failed debug-info
    // records not resent by then, tag rows marked FAILED.
    static Pending waiting(double horizonMillis);
    // "14 tag log records, 1 trip", in the words a user knows; empty when nothing is counted.
    static std::string text(const Pending& counts);
};

}  // namespace app
