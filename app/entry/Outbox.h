#pragma once
#include <cstdint>

namespace app {

// What the application has recorded and not yet tried to send, read from the stores: stopped
// trips not marked failed, encrypted records and debug-info records still "local", tag rows
// still LOCAL. A send under way keeps its item counted until the store hears the answer; an
// item whose last attempt failed waits for its retry and is not counted: it has failed for now.
// Main thread (the stores are opened on the calling thread).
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
    static Pending pending();
};

}  // namespace app
